// The About dialog of the main window: name, version and build, what's new, and the components
// Larkpost is built with.
import { useEffect, useRef, useState } from "react";
import { api } from "../shell/api";
import { AppIcon, CloseIcon } from "../settings/icons";
import { COMPONENTS, splitNotes, TRADEMARK_NOTE, WHATS_NEW_TEXT } from "./about";

const WHATS_NEW = splitNotes(WHATS_NEW_TEXT);

export function AboutDialog({ onClose }: { onClose: () => void }) {
  const [info, setInfo] = useState<{ version: string; build: string } | null>(null);
  const closeButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    let still = true;
    api.appInfo().then(
      (answer) =>
        still &&
        setInfo({
          version: typeof answer?.version === "string" ? answer.version : "?",
          build: typeof answer?.build === "string" ? answer.build : "?",
        }),
      () => still && setInfo({ version: "?", build: "?" }),
    );
    closeButton.current?.focus();
    return () => {
      still = false;
    };
  }, []);

  useEffect(() => {
    // The dialog is modal: no key reaches the window's own shortcuts behind it (scrolling and
    // focus moves inside the dialog still happen).
    const onKey = (e: KeyboardEvent) => {
      e.stopPropagation();
      if (e.key === "Escape") {
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);

  return (
    <div
      className="backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="dialog about" role="dialog" aria-modal="true" aria-label="About Larkpost">
        <button ref={closeButton} type="button" className="icon-btn about-close" title="Close" aria-label="Close" onClick={onClose}>
          <CloseIcon size={16} />
        </button>
        <div className="about-hero">
          <AppIcon size={84} />
          <h1 className="about-name">
            Lark<span className="brand-mail">post</span>
          </h1>
          <div className="about-version">
            Version {info?.version ?? "…"} <span className="muted small">(Build {info?.build ?? "…"})</span>
          </div>
        </div>
        <div className="about-scroll">
          <h2 className="about-section">What's New</h2>
          <ul className="about-news">
            {WHATS_NEW.map((item) => (
              <li key={item}>{item}</li>
            ))}
          </ul>
          <h2 className="about-section">Acknowledgements</h2>
          <p className="note">Larkpost is built with these open-source components, used under their licenses:</p>
          <div className="about-components">
            {COMPONENTS.map((c) => (
              <div className="about-component" key={c.name}>
                <span className="lic-name">{c.name}</span>
                <span className="lic-owner">© {c.owner}</span>
                <span className="lic-license">{c.license}</span>
              </div>
            ))}
          </div>
          <p className="note muted about-trademarks">{TRADEMARK_NOTE}</p>
        </div>
      </div>
    </div>
  );
}
