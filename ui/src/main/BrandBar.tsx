// The bar across the top of the main window: the name, and the buttons that are always there.
import type { AccountConfig } from "../shell/records";
import { initials } from "../shell/text";
import { ComposeIcon, RefreshIcon, SidebarIcon } from "./icons";

export interface BrandBarProps {
  sidebarShown: boolean;
  onShowSidebar: () => void;
  onRefresh: () => void;
  /** The account shown: new messages are written from it; without one there is nothing to write from. */
  account: AccountConfig | null;
  onNewMessage: () => void;
  onAccounts: () => void;
}

export function BrandBar({ sidebarShown, onShowSidebar, onRefresh, account, onNewMessage, onAccounts }: BrandBarProps) {
  return (
    <header className="brand-bar">
      {!sidebarShown && (
        <button type="button" className="icon-btn" title="Show sidebar" aria-label="Show sidebar" onClick={onShowSidebar}>
          <SidebarIcon />
        </button>
      )}
      <span className="brand">
        <svg className="brand-icon" viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor"
          strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round">
          <rect x="2.5" y="5" width="19" height="14" rx="3" />
          <path d="M3.5 7l8.5 6 8.5-6" stroke="var(--accent-text)" />
        </svg>
        <span className="brand-name">
          <span className="brand-lark">Lark</span>
          <span className="brand-mail">post</span>
        </span>
      </span>
      <span className="brand-spacer" />
      <button type="button" className="icon-btn" title="Refresh" aria-label="Refresh" onClick={onRefresh}>
        <RefreshIcon />
      </button>
      <button type="button" className="icon-btn" title="New Message" aria-label="New Message" disabled={!account}
        onClick={onNewMessage}>
        <ComposeIcon />
      </button>
      <button type="button" className="account-button" title={account ? account.email : "Accounts"} onClick={onAccounts}>
        {account ? initials({ name: account.displayName, email: account.email }) : "+"}
      </button>
    </header>
  );
}
