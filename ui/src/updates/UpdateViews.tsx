// The update card of the main window, the Software Update dialog and their progress bar.
import { useEffect, useRef, type ReactNode } from "react";
import { downloadPercent, downloadText, releaseDate, type UpdateState } from "./updates";

export function ProgressBar({ received, total }: { received: number; total: number | null }) {
  const known = total !== null;
  const percent = known ? downloadPercent(received, total) : 0;
  return (
    <div className="update-progress">
      {known ? (
        <div className="progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(percent)}>
          <div className="fill" style={{ width: `${percent}%` }} />
        </div>
      ) : (
        <div className="progress indeterminate" role="progressbar">
          <div className="fill" />
        </div>
      )}
      <div className="note update-amount">{downloadText(received, total)}</div>
    </div>
  );
}

function UpdateIcon({ size = 16 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor"
      strokeWidth="1.7" strokeLinecap="round" strokeLinejoin="round">
      <circle cx="12" cy="12" r="9" />
      <path d="M12 7v8M8.5 11.5L12 15l3.5-3.5" />
    </svg>
  );
}

/** The program's mark: a lark over an envelope. */
export function AppIcon({ size = 56 }: { size?: number }) {
  return (
    <svg className="app-icon" width={size} height={size} viewBox="0 0 64 64" aria-hidden="true">
      <rect x="2" y="2" width="60" height="60" rx="14" fill="#5856d6" />
      <rect x="13" y="22" width="38" height="26" rx="4" fill="#fff" />
      <path d="M14 24l18 13 18-13" fill="none" stroke="#5856d6" strokeWidth="3" strokeLinejoin="round" />
      <path d="M22 17c5-6 14-7 20-2-5-1-9 1-12 5z" fill="#fff" />
    </svg>
  );
}

export interface UpdateCardProps {
  state: UpdateState;
  onLater: () => void;
  onWhatsNew: () => void;
  onInstall: () => void;
  onTryAgain: () => void;
}

/** Shown by the main window while the dialog is closed (cardShown decides). */
export function UpdateCard({ state, onLater, onWhatsNew, onInstall, onTryAgain }: UpdateCardProps) {
  const failed = state.status === "error";
  const closable = state.status === "available" || failed;
  return (
    <div className="update-card" role="status" aria-live="polite">
      <div className="update-card-head">
        <UpdateIcon />
        <strong className="update-card-title">{failed ? "Update Failed" : "Update Available"}</strong>
        {closable && (
          <button type="button" className="icon-btn" title="Later" aria-label="Later" onClick={onLater}>
            ✕
          </button>
        )}
      </div>
      {state.status === "available" && (
        <>
          <p className="update-card-text">{`Larkpost ${state.version} is ready to install.`}</p>
          <div className="dialog-buttons">
            <button type="button" className="btn" onClick={onWhatsNew}>
              What's New
            </button>
            <button type="button" className="btn primary" onClick={onInstall}>
              Install and Restart
            </button>
          </div>
        </>
      )}
      {state.status === "downloading" && <ProgressBar received={state.received} total={state.total} />}
      {state.status === "restarting" && <p className="update-card-text">Restarting Larkpost…</p>}
      {state.status === "error" && (
        <>
          <p className="update-card-text error">{state.message}</p>
          <div className="dialog-buttons">
            <button type="button" className="btn" onClick={onTryAgain}>
              Try Again
            </button>
          </div>
        </>
      )}
    </div>
  );
}

export interface UpdateDialogProps {
  state: UpdateState;
  onClose: () => void;
  onInstall: () => void;
  onTryAgain: () => void;
}

export function UpdateDialog({ state, onClose, onInstall, onTryAgain }: UpdateDialogProps) {
  const locked = state.status === "downloading" || state.status === "restarting";
  const lockedRef = useRef(locked);
  lockedRef.current = locked;
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      if (!lockedRef.current) closeRef.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  let title: string;
  let body: ReactNode = null;
  switch (state.status) {
    case "idle":
    case "checking":
      title = "Checking for Updates…";
      body = (
        <div className="progress indeterminate" role="progressbar">
          <div className="fill" />
        </div>
      );
      break;
    case "current":
      title = "You're up to date";
      body = <p className="update-text">{`Larkpost ${state.version} is the newest version.`}</p>;
      break;
    case "available": {
      const date = releaseDate(state.date);
      title = `Larkpost ${state.version} is available`;
      body = (
        <>
          <p className="update-text">
            {"It installs and restarts Larkpost in a few seconds." + (date ? ` Released ${date}.` : "")}
          </p>
          <div className="update-notes">{state.notes}</div>
        </>
      );
      break;
    }
    case "downloading":
      title = `Updating to Larkpost ${state.version}`;
      body = <ProgressBar received={state.received} total={state.total} />;
      break;
    case "restarting":
      title = "Restarting Larkpost…";
      body = <p className="update-text">{`Larkpost ${state.version} is installed.`}</p>;
      break;
    case "error":
      title = state.version !== null ? "The update didn't install" : "Couldn't check for updates";
      body = <p className="update-text error">{state.message}</p>;
      break;
  }

  return (
    <div
      className="backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !lockedRef.current) onClose();
      }}
    >
      <div className="dialog update" role="dialog" aria-modal="true" aria-label="Software Update">
        <div className="update-layout">
          <AppIcon size={56} />
          <div className="update-state">
            <h2 className="dialog-title update-title">{title}</h2>
            {body}
          </div>
        </div>
        <div className="dialog-buttons">
          {state.status === "available" ? (
            <>
              <button type="button" className="btn" onClick={onClose}>
                Not Now
              </button>
              <button type="button" className="btn primary" autoFocus onClick={onInstall}>
                Install and Restart
              </button>
            </>
          ) : state.status === "error" ? (
            <>
              <button type="button" className="btn" onClick={onClose}>
                Close
              </button>
              <button type="button" className="btn primary" onClick={onTryAgain}>
                Try Again
              </button>
            </>
          ) : (
            <button type="button" className="btn primary" autoFocus disabled={locked} onClick={onClose}>
              OK
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
