// The Updates tab: the running version, a check on request (the main window does the checking and
// sends its outcome here, where it was asked for), and the automatic checks.
import { useEffect, useState } from "react";
import { api } from "../shell/api";
import { SETTINGS_EVENTS } from "../shell/events";
import { useEvent } from "../shell/hooks";
import { updateSummary, type UpdateState } from "../updates/updates";
import type { InterfaceSettings } from "./settings";
import { Row, Switch } from "./controls";
import type { ChangeSettings } from "./Appearance";
import { logFailure } from "../shell/report";

export function UpdatesTab({
  settings,
  onChange,
  onCheck,
}: {
  settings: InterfaceSettings;
  onChange: ChangeSettings;
  onCheck: () => void;
}) {
  const [version, setVersion] = useState<string | null>(null);
  const [asked, setAsked] = useState(false);
  const [outcome, setOutcome] = useState<UpdateState | null>(null);
  useEvent<UpdateState>(SETTINGS_EVENTS.updateState, (state) => {
    if (state && typeof state === "object" && typeof state.status === "string") setOutcome(state);
  });
  const summary = asked && outcome ? updateSummary(outcome) : null;
  useEffect(() => {
    let still = true;
    api.appInfo().then(
      (info) => still && typeof info?.version === "string" && setVersion(info.version),
      logFailure("Reading the version"),
    );
    return () => {
      still = false;
    };
  }, []);

  return (
    <div className="tab-updates">
      <Row
        title={`Larkpost ${version ?? "…"}`}
        note="Updates are downloaded from the Larkpost update server and are checked for Larkpost's signature before they install."
      >
        <button
          type="button"
          className="btn"
          onClick={() => {
            setAsked(true);
            setOutcome({ status: "checking" });
            onCheck();
          }}
        >
          Check Now
        </button>
      </Row>
      {summary && (
        <div className={`update-outcome${summary.failed ? " error" : ""}`} role="status">
          <div className="update-outcome-title">{summary.title}</div>
          {summary.detail && <div className="note">{summary.detail}</div>}
        </div>
      )}
      <Row
        title="Check for updates automatically"
        note="Looks for a new version every few hours and lets you know. Nothing installs until you choose Install."
      >
        <Switch
          label="Check for updates automatically"
          checked={!!settings.checkForUpdates}
          onChange={(checkForUpdates) => onChange({ checkForUpdates })}
        />
      </Row>
    </div>
  );
}
