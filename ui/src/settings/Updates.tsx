// The Updates tab: the running version, a check on request (the main window does the checking), and
// the automatic checks.
import { useEffect, useState } from "react";
import { api, focusMainWindow } from "../shell/api";
import type { InterfaceSettings } from "./settings";
import { Row, Switch } from "./controls";
import type { ChangeSettings } from "./Appearance";
import { bestEffort, logFailure } from "../shell/report";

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
            void bestEffort("Bringing up the main window", focusMainWindow());
            onCheck();
          }}
        >
          Check Now
        </button>
      </Row>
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
