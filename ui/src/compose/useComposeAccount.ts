// The account a compose window writes from, followed while the window is open: the main window
// says when accounts change; an account that was edited is taken over, and one that was removed
// leaves the window offering the accounts that exist (moving at once to one that sends from the
// same address, as after a removal and a new sign-in), so what was written is never stranded on
// an account that is gone.
import { useCallback, useRef, useState } from "react";
import { api } from "../shell/api";
import type { AccountConfig, EmailAddress } from "../shell/records";
import { folderOfRole } from "../main/pages";
import { senderIdentities } from "./prepare";
import { accountFor, sameMailbox } from "./accounts";

export interface ComposeFolders {
  sent: string | null;
  drafts: string | null;
  trash: string | null;
}

/** What the window learns when it moves to another account. */
export interface AccountMove {
  account: AccountConfig;
  sender: EmailAddress;
  /**
   * True when the new account reaches the very mailbox of the old one (the same account signed in
   * again): the attachments carried from its messages can still be fetched.
   */
  sameMailbox: boolean;
  /** True when, moreover, its Drafts folder is the same: the saved draft is still the one to replace. */
  sameDrafts: boolean;
}

async function foldersOf(account: AccountConfig): Promise<ComposeFolders> {
  // Without its folder list the window still sends (the Sent copy is looked for again then), but
  // saves no draft until the list comes.
  const folders = await api.listFolders(account.id).catch(() => []);
  const id = (role: "sent" | "drafts" | "trash") => folderOfRole(folders, role)?.id ?? null;
  return { sent: id("sent"), drafts: id("drafts"), trash: id("trash") };
}

export interface ComposeAccountInit {
  account: AccountConfig;
  sentFolderId: string | null;
  draftsFolderId: string | null;
  trashFolderId: string | null;
}

export function useComposeAccount(initial: ComposeAccountInit) {
  const [account, setAccount] = useState(initial.account);
  const [folders, setFolders] = useState<ComposeFolders>({
    sent: initial.sentFolderId,
    drafts: initial.draftsFolderId,
    trash: initial.trashFolderId,
  });
  // The accounts on offer while the window's own is gone; null while it exists.
  const [offered, setOffered] = useState<AccountConfig[] | null>(null);
  // What the window writes from at this moment, for work that runs across awaits and timers.
  const where = useRef({ account, folders });
  const gone = useRef(false);

  /** Moves the window to `next`, sending from its identity `email`. */
  const moveTo = useCallback(async (next: AccountConfig, email: string): Promise<AccountMove | null> => {
    const sender = senderIdentities(next).find((identity) => identity.email.toLowerCase() === email.toLowerCase());
    if (!sender) return null;
    const previous = where.current;
    const nextFolders = await foldersOf(next);
    const same = sameMailbox(previous.account, next);
    const sameDrafts = same && nextFolders.drafts !== null && nextFolders.drafts === previous.folders.drafts;
    where.current = { account: next, folders: nextFolders };
    gone.current = false;
    setAccount(next);
    setFolders(nextFolders);
    setOffered(null);
    return { account: next, sender, sameMailbox: same, sameDrafts };
  }, []);

  /**
   * Reads the accounts again. Answers the move made when the window's account is gone and another
   * sends from `senderEmail`, "gone" when it is gone and the user has to choose, else null.
   */
  const refresh = useCallback(
    async (senderEmail: string): Promise<AccountMove | "gone" | null> => {
      const accounts = await api.listAccounts();
      // An answer that is no list says nothing about the account.
      if (!Array.isArray(accounts)) return null;
      const own = accounts.find((a) => a.id === where.current.account.id);
      if (own) {
        where.current = { ...where.current, account: own };
        setAccount(own);
        return null;
      }
      const match = accountFor(accounts, senderEmail);
      if (match) return moveTo(match.account, match.sender.email);
      gone.current = true;
      setOffered(accounts);
      return "gone";
    },
    [moveTo],
  );

  return { account, folders, offered, where, gone, refresh, moveTo };
}
