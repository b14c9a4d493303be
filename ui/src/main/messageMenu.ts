// The menu of the messages a list row's right click acts on.
import type { SmartSection } from "../settings/settings";
import type { FlagColor } from "../shell/flags";
import { hintOf } from "../shell/keys";
import type { Folder, MessageSummary } from "../shell/records";
import { flagChecked } from "./actions";
import { flagEntries, moveEntries, type MenuEntry } from "./Menus";

export interface MessageMenuState {
  /** The messages acted on. */
  affected: MessageSummary[];
  /** One message is chosen (the menu then has the actions of one message). */
  single: boolean;
  vips: ReadonlySet<string>;
  /** The Smart Inbox is shown, with the senders' chosen sections. */
  smart: { placements: Record<string, SmartSection> } | null;
  canArchive: boolean;
  allPinned: boolean;
  anyUnread: boolean;
  folders: readonly Folder[];
  folderId: string | null;
}

export interface MessageMenuActions {
  reply: (mode: "reply" | "replyAll" | "forward") => void;
  showRaw: () => void;
  toggleVip: (address: string) => void;
  placeSender: (address: string, section: SmartSection | null) => void;
  archive: () => void;
  remove: () => void;
  pin: () => void;
  setRead: (read: boolean) => void;
  moveTo: (folder: Folder) => void;
  newFolder: () => void;
  flag: (color: FlagColor | null) => void;
}

export function messageMenu(state: MessageMenuState, act: MessageMenuActions): MenuEntry[] {
  const { affected, single, vips, smart } = state;
  const out: MenuEntry[] = [];
  const sender = affected[0]?.from?.email ?? null;
  if (single) {
    out.push(
      { kind: "item", label: "Reply", hint: hintOf("main", "reply"), onSelect: () => act.reply("reply") },
      { kind: "item", label: "Reply All", hint: hintOf("main", "reply-all"), onSelect: () => act.reply("replyAll") },
      { kind: "item", label: "Forward", hint: hintOf("main", "forward"), onSelect: () => act.reply("forward") },
      { kind: "separator" },
      { kind: "item", label: "Show Raw Message", hint: hintOf("menu", "show-raw"), onSelect: act.showRaw },
      { kind: "separator" },
    );
  }
  if (single && sender) {
    const isVip = vips.has(sender.toLowerCase());
    out.push({ kind: "item", label: isVip ? "Remove Sender from VIP" : "Add Sender to VIP", onSelect: () => act.toggleVip(sender) });
    if (!smart) out.push({ kind: "separator" });
  }
  if (smart && single && sender) {
    const placed = smart.placements[sender.toLowerCase()];
    const place = (section: SmartSection, label: string): MenuEntry => ({
      kind: "item",
      label,
      checked: placed === section,
      onSelect: () => act.placeSender(sender, section),
    });
    out.push(
      {
        kind: "item",
        label: "Move Sender to",
        submenu: [
          { kind: "item", label: "VIP", checked: vips.has(sender.toLowerCase()), onSelect: () => act.toggleVip(sender) },
          place("personal", "Personal"),
          place("notifications", "Notifications"),
          place("newsletters", "Newsletters"),
          { kind: "separator" },
          { kind: "item", label: "Let Smart Inbox Decide", disabled: !placed, onSelect: () => act.placeSender(sender, null) },
        ],
      },
      { kind: "separator" },
    );
  }
  const allUnread = affected.every((m) => m.unread);
  out.push(
    { kind: "item", label: "Archive", hint: hintOf("main", "archive"), disabled: !state.canArchive, onSelect: act.archive },
    { kind: "item", label: "Delete", hint: hintOf("main", "delete"), onSelect: act.remove },
    { kind: "separator" },
    { kind: "item", label: state.allPinned ? "Unpin" : "Pin to Top", hint: hintOf("menu", "toggle-pin"), onSelect: act.pin },
    { kind: "separator" },
    { kind: "item", label: "Mark as Read", disabled: !state.anyUnread, onSelect: () => act.setRead(true) },
    { kind: "item", label: "Mark as Unread", disabled: allUnread, onSelect: () => act.setRead(false) },
    { kind: "separator" },
    { kind: "item", label: "Move to", submenu: moveEntries(state.folders, state.folderId, act.moveTo, act.newFolder) },
    {
      kind: "item",
      label: "Flag",
      submenu: flagEntries((c) => flagChecked(affected, c), affected.some((m) => m.flagged), act.flag),
    },
  );
  return out;
}
