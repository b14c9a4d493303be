import type { ReactNode } from "react";
import type { AccountConfig, Folder, FolderRole } from "../shell/records";
import type { View } from "./pages";
import type { SmartSectionId } from "./smart";
import { SMART_LABELS } from "./smart";
import {
  AllMailIcon,
  ArchiveIcon,
  BellIcon,
  DraftIcon,
  FlagIcon,
  FolderIcon,
  InboxIcon,
  JunkIcon,
  NewsIcon,
  PersonIcon,
  PlusIcon,
  SentIcon,
  SidebarIcon,
  StarFilledIcon,
  StarIcon,
  TrashIcon,
  GearIcon,
} from "./icons";
import { formatCount } from "../shell/text";

type CountKind = "unread" | "total" | "none";

export const MAILBOX_ROWS: ReadonlyArray<{ role: FolderRole; label: string; count: CountKind; icon: () => ReactNode }> = [
  { role: "inbox", label: "Inbox", count: "unread", icon: () => <InboxIcon /> },
  { role: "drafts", label: "Drafts", count: "total", icon: () => <DraftIcon /> },
  { role: "sent", label: "Sent", count: "unread", icon: () => <SentIcon /> },
  { role: "junk", label: "Junk", count: "total", icon: () => <JunkIcon /> },
  { role: "trash", label: "Trash", count: "total", icon: () => <TrashIcon /> },
  { role: "archive", label: "Archive", count: "total", icon: () => <ArchiveIcon /> },
  { role: "all", label: "All Mail", count: "none", icon: () => <AllMailIcon /> },
  { role: "flagged", label: "Flagged", count: "total", icon: () => <FlagIcon /> },
];

export const SECTION_ICONS: Record<Exclude<SmartSectionId, "pinned">, () => ReactNode> = {
  vip: () => <StarIcon />,
  personal: () => <PersonIcon />,
  notifications: () => <BellIcon />,
  newsletters: () => <NewsIcon />,
};

function SidebarRow(props: {
  icon: ReactNode;
  label: string;
  count?: number;
  active?: boolean;
  depth?: number;
  disabled?: boolean;
  title?: string;
  dataRole?: string;
  onClick?: () => void;
}) {
  const { icon, label, count = 0, active = false, depth = 0, disabled = false, title, dataRole, onClick } = props;
  return (
    <button
      type="button"
      className={`sidebar-row${active ? " active" : ""}${disabled ? " disabled" : ""}`}
      style={{ paddingLeft: 14 + 16 * depth }}
      disabled={disabled}
      title={title}
      data-role={dataRole}
      aria-current={active ? "true" : undefined}
      onClick={onClick}
    >
      <span className="sidebar-icon">{icon}</span>
      <span className="sidebar-label">{label}</span>
      {count > 0 && <span className="sidebar-count">{formatCount(count)}</span>}
    </button>
  );
}

export interface SidebarProps {
  accounts: AccountConfig[];
  selectedAccountId: string | null;
  inboxUnread: (accountId: string) => number;
  folders: Folder[] | undefined;
  view: View | null;
  smartInbox: boolean;
  /** The Smart Inbox sections listed under the inbox, with their counts; the active one, if any. */
  smartSections: Array<{ id: Exclude<SmartSectionId, "pinned">; unread: number }>;
  activeSection: SmartSectionId | null;
  onHide: () => void;
  onOpenSettings: () => void;
  onSelectAccount: (id: string) => void;
  onSelectView: (view: View) => void;
  onJumpToSection: (id: SmartSectionId) => void;
  onNewFolder: () => void;
}

export function Sidebar(props: SidebarProps) {
  const { accounts, selectedAccountId, folders, view, smartInbox, activeSection } = props;
  const account = accounts.find((a) => a.id === selectedAccountId);
  const isFolderView = (id: string) => view?.type === "folder" && view.id === id;
  const hasFolders = !!folders && folders.length > 0;

  const mailboxRows: ReactNode[] = [];
  if (hasFolders) {
    for (const row of MAILBOX_ROWS) {
      const folder = folders!.find((f) => f.role === row.role);
      if (!folder) continue;
      const count = row.count === "unread" ? folder.unread : row.count === "total" ? folder.total : 0;
      const active = isFolderView(folder.id) && !(row.role === "inbox" && activeSection !== null);
      mailboxRows.push(
        <SidebarRow key={row.role} icon={row.icon()} label={row.label} count={count} active={active} dataRole={row.role}
          disabled={!folder.selectable} onClick={() => props.onSelectView({ type: "folder", id: folder.id })} />,
      );
      if (row.role !== "inbox") continue;
      if (smartInbox) {
        for (const section of props.smartSections) {
          mailboxRows.push(
            <SidebarRow key={`smart-${section.id}`} icon={SECTION_ICONS[section.id]()} label={SMART_LABELS[section.id]}
              count={section.unread} depth={1} active={activeSection === section.id} dataRole={`smart-${section.id}`}
              onClick={() => props.onJumpToSection(section.id)} />,
          );
        }
      } else {
        mailboxRows.push(
          <SidebarRow key="vip" icon={<StarFilledIcon />} label="VIP" depth={1} active={view?.type === "vip"} dataRole="vip"
            onClick={() => props.onSelectView({ type: "vip" })} />,
        );
      }
    }
  }

  return (
    <nav className="sidebar" aria-label="Mailboxes">
      <div className="sidebar-top">
        <button type="button" className="icon-btn" title="Hide sidebar" aria-label="Hide sidebar" onClick={props.onHide}>
          <SidebarIcon />
        </button>
        <button type="button" className="icon-btn" title="Accounts & settings" aria-label="Accounts & settings"
          onClick={props.onOpenSettings}>
          <GearIcon />
        </button>
      </div>
      {accounts.length > 1 && (
        <>
          <div className="sidebar-heading">Accounts</div>
          {accounts.map((a) => (
            <SidebarRow key={a.id} icon={<PersonIcon />} label={a.name} count={props.inboxUnread(a.id)}
              active={a.id === selectedAccountId} dataRole="account" onClick={() => props.onSelectAccount(a.id)} />
          ))}
          <div className="sidebar-separator" />
        </>
      )}
      {hasFolders && (
        <>
          <div className="sidebar-heading">Mailboxes</div>
          {mailboxRows}
          <div className="sidebar-heading with-action">
            <span>Folders</span>
            <button type="button" className="icon-btn small" title="New Folder…" aria-label="New Folder" onClick={props.onNewFolder}>
              <PlusIcon />
            </button>
          </div>
          {folders!
            .filter((f) => !f.role)
            .map((f) => (
              <SidebarRow key={f.id} icon={<FolderIcon />} label={f.name} count={f.unread} depth={f.depth}
                disabled={!f.selectable} active={isFolderView(f.id)} dataRole="folder"
                onClick={() => props.onSelectView({ type: "folder", id: f.id })} />
            ))}
        </>
      )}
      <div className="sidebar-footer">
        <button type="button" className="sidebar-account" onClick={props.onOpenSettings}>
          {account ? account.email : "Add an account"}
        </button>
      </div>
    </nav>
  );
}
