// Which account a compose window can go on with once its own is gone: pure rules, beside the
// hook that follows the accounts (useComposeAccount).
import type { AccountConfig, EmailAddress } from "../shell/records";
import { senderIdentities } from "./prepare";

export function sameMailbox(a: AccountConfig, b: AccountConfig): boolean {
  const lower = (text: string | undefined) => (text ?? "").toLowerCase();
  if (a.kind !== b.kind || lower(a.email) !== lower(b.email)) return false;
  if (a.kind === "microsoft") return true;
  return (
    !!a.imap &&
    !!b.imap &&
    lower(a.imap.host) === lower(b.imap.host) &&
    a.imap.port === b.imap.port &&
    lower(a.username ?? a.email) === lower(b.username ?? b.email)
  );
}

/** The account among `accounts` that can send from `email`, with that identity. */
export function accountFor(accounts: AccountConfig[], email: string): { account: AccountConfig; sender: EmailAddress } | null {
  const wanted = email.toLowerCase();
  for (const account of accounts) {
    const sender = senderIdentities(account).find((identity) => identity.email.toLowerCase() === wanted);
    if (sender) return { account, sender };
  }
  return null;
}
