import { useEffect, useState } from "react";
import { api } from "../shell/api";
import { errorText } from "../shell/dialogs";
import { SETTINGS_LABEL } from "../shell/events";
import { useInterfaceSettings, useToast } from "../shell/hooks";
import { useWindowTheme } from "../shell/theme";

export function MainWindow() {
  const [settings] = useInterfaceSettings(SETTINGS_LABEL);
  useWindowTheme(settings.theme);
  const { toast, showToast, clearToast } = useToast();
  const [, setAccounts] = useState<unknown[]>([]);

  useEffect(() => {
    let live = true;
    api.listAccounts<unknown[]>().then(
      (list) => {
        if (live) setAccounts(Array.isArray(list) ? list : []);
      },
      (error) => {
        if (live) showToast(errorText(error));
      },
    );
    return () => {
      live = false;
    };
  }, [showToast]);

  return (
    <div className="app" data-window="main">
      <header className="brand-bar">
        <span className="brand">
          <svg className="brand-icon" viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor"
            strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round">
            <rect x="2.5" y="5" width="19" height="14" rx="3" />
            <path d="M3.5 7l8.5 6 8.5-6" stroke="var(--accent-text)" />
          </svg>
          <span className="brand-name">
            Lark<span className="brand-mail">post</span>
          </span>
        </span>
      </header>
      <div className="panes">
        <nav className="sidebar" />
        <section className="list" />
        <main className="reader" />
      </div>
      {toast !== null && (
        <div className="toast" role="status" onClick={clearToast}>
          {toast}
        </div>
      )}
    </div>
  );
}
