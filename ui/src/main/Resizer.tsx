import { useRef } from "react";

/**
 * A vertical separator that sets a pane's width by dragging (from the width at the start plus the
 * pointer's travel) and resets it on double-click. `clamp` keeps the width usable.
 */
export function Resizer(props: {
  label: string;
  width: number;
  clamp: (width: number) => number;
  onResize: (width: number) => void;
  onDone: () => void;
  onReset: () => void;
}) {
  const drag = useRef<{ x: number; width: number } | null>(null);
  const end = () => {
    if (!drag.current) return;
    drag.current = null;
    document.body.classList.remove("resizing");
    props.onDone();
  };
  return (
    <div
      className="resizer"
      role="separator"
      aria-orientation="vertical"
      aria-label={props.label}
      title="Drag to resize · double-click to reset"
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.currentTarget.setPointerCapture?.(e.pointerId);
        drag.current = { x: e.clientX, width: props.width };
        document.body.classList.add("resizing");
      }}
      onPointerMove={(e) => {
        if (!drag.current) return;
        props.onResize(props.clamp(drag.current.width + e.clientX - drag.current.x));
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onLostPointerCapture={end}
      onDoubleClick={props.onReset}
    />
  );
}
