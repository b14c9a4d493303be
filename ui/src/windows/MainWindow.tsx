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
          <span className="brand-icon" aria-hidden="true" />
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
