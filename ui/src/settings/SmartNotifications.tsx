// The Smart Inbox and Notifications tabs.
import { useState } from "react";
import { api } from "../shell/api";
import { testNotification } from "../shell/dialogs";
import { SETTINGS_EVENTS } from "../shell/events";
import { useEvent } from "../shell/hooks";
import type { AccountConfig } from "../shell/records";
import {
  NOTIFICATION_SOUNDS,
  readAddressList,
  vipKey,
  writeStored,
  type InterfaceSettings,
  type NotificationSections,
  type NotificationSetting,
  type SmartSection,
} from "./settings";
import { Row, Segmented, Switch } from "./controls";
import { looksLikeAddress } from "./rules";
import type { ChangeSettings } from "./Appearance";
import { bestEffort } from "../shell/report";

const BUCKETS: readonly { id: SmartSection; label: string }[] = [
  { id: "personal", label: "Personal" },
  { id: "notifications", label: "Notifications" },
  { id: "newsletters", label: "Newsletters" },
];

export function SmartTab({
  settings,
  onChange,
  accounts,
  onVips,
}: {
  settings: InterfaceSettings;
  onChange: ChangeSettings;
  accounts: AccountConfig[];
  onVips: (accountId: string) => void;
}) {
  const on = !!settings.smartInbox;
  const [accountId, setAccountId] = useState<string | null>(accounts[0]?.id ?? null);
  const chosen = accounts.find((a) => a.id === accountId) ?? accounts[0] ?? null;
  const [vipVersion, setVipVersion] = useState(0);
  const [typed, setTyped] = useState("");
  const vips = chosen ? [...readAddressList(vipKey(chosen.id))].sort() : [];
  void vipVersion;
  // The main window changes VIP lists too (Add Sender to VIP); it says which one.
  useEvent<string>(SETTINGS_EVENTS.vips, () => setVipVersion((v) => v + 1));

  function storeVips(next: string[]) {
    if (!chosen) return;
    writeStored(vipKey(chosen.id), next);
    setVipVersion((v) => v + 1);
    onVips(chosen.id);
  }

  function addVip() {
    const address = typed.trim().toLowerCase();
    if (!chosen || !looksLikeAddress(address)) return;
    const current = readAddressList(vipKey(chosen.id));
    if (!current.includes(address)) storeVips([...current, address]);
    setTyped("");
  }

  const senders = Object.entries(settings.smartInboxSenders ?? {}).sort(([a], [b]) => a.localeCompare(b));
  const setSenders = (next: Record<string, SmartSection>) => onChange({ smartInboxSenders: next });

  return (
    <div className="tab-smart">
      <Row
        title="Smart Inbox"
        note="Sorts your Inbox: VIPs and people first, then receipts and alerts in a Notifications card, and newsletters and marketing in a Newsletters card you can clear all at once."
      >
        <Switch label="Smart Inbox" checked={on} onChange={(smartInbox) => onChange({ smartInbox })} />
      </Row>
      <div className={`smart-explanation${on ? "" : " disabled"}`}>
        <p>
          <b>VIP:</b> senders on your VIP list, at the top.
        </p>
        <p>
          <b>Personal:</b> people you write to, conversations you've replied in, and anything that isn't clearly automated.
        </p>
        <p>
          <b>Notifications:</b> receipts, shipping, security codes and other automatic messages.
        </p>
        <p>
          <b>Newsletters:</b> mailing lists and marketing.
        </p>
        <p className="note">Applies to the Inbox. Hover over a message to see why it's where it is, and right-click it to move its sender.</p>
      </div>

      <div className="section-title">VIP senders</div>
      {accounts.length > 1 && (
        <select className="field" aria-label="Account" value={chosen?.id ?? ""} onChange={(e) => setAccountId(e.target.value)}>
          {accounts.map((a) => (
            <option key={a.id} value={a.id}>
              {a.name} ({a.email})
            </option>
          ))}
        </select>
      )}
      <div className="vip-list">
        {vips.length === 0 ? (
          <p className="note">No VIPs yet. Add an address, or use Add Sender to VIP on a message.</p>
        ) : (
          vips.map((address) => (
            <div className="vip-row" key={address}>
              <span>{address}</span>
              <button
                type="button"
                className="icon-btn"
                title={`Remove ${address}`}
                aria-label={`Remove ${address}`}
                onClick={() => storeVips(readAddressList(vipKey(chosen!.id)).filter((a) => a !== address))}
              >
                −
              </button>
            </div>
          ))
        )}
      </div>
      <form
        className="vip-add"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          addVip();
        }}
      >
        <input className="field" type="email" aria-label="Add a VIP" placeholder="someone@example.com" value={typed}
          onChange={(e) => setTyped(e.target.value)} />
        <button type="submit" className="btn" disabled={typed.trim() === "" || !chosen}>
          Add VIP
        </button>
      </form>

      <div className="section-title">Senders you've placed</div>
      {senders.length === 0 ? (
        <p className="note">None. Right-click a message in the Inbox and choose Move Sender to.</p>
      ) : (
        senders.map(([address, bucket]) => (
          <div className="setting-row" key={address}>
            <span>{address}</span>
            <span className="setting-control">
              <select className="field" aria-label={`Bucket for ${address}`} value={bucket}
                onChange={(e) => setSenders({ ...settings.smartInboxSenders, [address]: e.target.value as SmartSection })}>
                {BUCKETS.map((b) => (
                  <option key={b.id} value={b.id}>
                    {b.label}
                  </option>
                ))}
              </select>
              <button
                type="button"
                className="icon-btn"
                title={`Let Smart Inbox decide for ${address}`}
                aria-label={`Let Smart Inbox decide for ${address}`}
                onClick={() => {
                  const { [address]: _gone, ...rest } = settings.smartInboxSenders;
                  void _gone;
                  setSenders(rest);
                }}
              >
                −
              </button>
            </span>
          </div>
        ))
      )}
    </div>
  );
}

const SECTIONS: readonly { id: keyof NotificationSections; label: string; note: string }[] = [
  { id: "vip", label: "VIP", note: "Senders on your VIP list" },
  { id: "personal", label: "Personal", note: "People and conversations" },
  { id: "notifications", label: "Notifications", note: "Receipts, shipping, codes and alerts" },
  { id: "newsletters", label: "Newsletters", note: "Mailing lists and marketing" },
];

const TRY_NOTE = "Banners and Do Not Disturb are set in your system settings, under Notifications.";
const REFUSED_NOTE = "Notifications are turned off for Larkpost. Turn them on in your system settings, under Notifications.";

export function NotificationsTab({
  settings,
  onChange,
  onSmartTab,
}: {
  settings: InterfaceSettings;
  onChange: ChangeSettings;
  onSmartTab: () => void;
}) {
  const n = settings.notifications;
  const enabled = !!n.enabled;
  const [refused, setRefused] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const set = (change: Partial<NotificationSetting>) => onChange({ notifications: { ...n, ...change } });

  async function test() {
    const outcome = await testNotification({ title: "Larkpost", body: "This is how new mail will appear." }, n.sound ?? "");
    setRefused(outcome === "refused");
    setFailure(typeof outcome === "object" ? outcome.failure : null);
  }

  return (
    <div className="tab-notifications">
      <Row title="New mail notifications" note="Announces new Inbox mail when you're not already looking at that Inbox.">
        <Switch label="New mail notifications" checked={enabled} onChange={(next) => set({ enabled: next })} />
      </Row>
      {settings.smartInbox ? (
        <>
          <div className="section-title">Notify for Smart Inbox sections</div>
          {SECTIONS.map((s) => (
            <Row key={s.id} title={s.label} note={s.note} disabled={!enabled}>
              <Switch
                label={`Notify for ${s.label}`}
                checked={!!n.sections?.[s.id]}
                disabled={!enabled}
                onChange={(on) => set({ sections: { ...n.sections, [s.id]: on } })}
              />
            </Row>
          ))}
        </>
      ) : (
        <Row
          title="Notify for"
          disabled={!enabled}
          note={
            <>
              Turn on the{" "}
              <button type="button" className="btn link" disabled={!enabled} onClick={onSmartTab}>
                Smart Inbox
              </button>{" "}
              to choose by section instead.
            </>
          }
        >
          <Segmented
            label="Notify for"
            value={n.from === "vip" ? "vip" : "all"}
            disabled={!enabled}
            options={[
              { value: "all", label: "All mail" },
              { value: "vip", label: "VIPs only" },
            ]}
            onChange={(from) => set({ from })}
          />
        </Row>
      )}
      <Row title="Sound" disabled={!enabled}>
        <select
          className="field"
          aria-label="Sound"
          value={n.sound ?? ""}
          disabled={!enabled}
          onChange={(e) => {
            const sound = e.target.value;
            set({ sound });
            if (sound) void bestEffort("Playing the sound", api.playSound(sound));
          }}
        >
          <option value="">None</option>
          {NOTIFICATION_SOUNDS.map((s) => (
            <option key={s} value={s}>
              {s}
            </option>
          ))}
        </select>
      </Row>
      <Row title="Try it" note={refused ? REFUSED_NOTE : (failure ?? TRY_NOTE)} disabled={!enabled}>
        <button type="button" className="btn" disabled={!enabled} onClick={() => void test()}>
          Send Test Notification
        </button>
      </Row>
    </div>
  );
}
