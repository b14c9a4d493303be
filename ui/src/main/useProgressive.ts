// A long list shown whole (every recipient of a message to thousands, every one of thousands of
// attachments) is drawn a slice at a time: the first slice at once, the next ones as the reader is
// scrolled towards their end, so that no single frame lays out the whole list.
import { useEffect, useRef, useState } from "react";

/** How far below the visible part of the reader the next slice is drawn, in pixels. */
const AHEAD_PX = 800;

/**
 * How many of `length` items to draw (at least `step` once `on`, more as the mark comes into view)
 * and the ref for the mark that stands after the last item drawn.
 */
export function useProgressive<E extends Element>(length: number, step: number, on: boolean) {
  const [count, setCount] = useState(step);
  const mark = useRef<E | null>(null);
  const shown = on ? Math.min(length, count) : length;
  useEffect(() => {
    const target = mark.current;
    if (!on || shown >= length || !target || typeof IntersectionObserver === "undefined") return;
    // A new observer each time reports where the mark stands now, so a slice that still leaves
    // the mark in reach draws the next one too, a frame later.
    const root = target.closest(".reader-scroll");
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setCount((c) => Math.max(c, shown) + step);
      },
      { root, rootMargin: `0px 0px ${AHEAD_PX}px 0px` },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [on, shown, length, step]);
  return { shown, mark };
}
