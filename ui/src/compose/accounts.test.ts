import { describe, expect, test } from "vitest";
import type { AccountConfig } from "../shell/records";
import { accountFor, sameMailbox } from "./accounts";

const imap = (over: Partial<AccountConfig> = {}): AccountConfig => ({
  id: "a1",
  kind: "imap",
  name: "Home",
  email: "me@home.org",
  displayName: "Me",
  username: "me",
  imap: { host: "imap.home.org", port: 993, security: "tls" },
  ...over,
});

describe("the mailbox a compose window can go on with", () => {
  test.each<[string, AccountConfig, boolean]>([
    ["the same account signed in again", imap({ id: "a9", name: "Renamed" }), true],
    ["the host in other letters", imap({ id: "a9", imap: { host: "IMAP.home.org", port: 993, security: "tls" } }), true],
    ["another server", imap({ id: "a9", imap: { host: "imap.other.org", port: 993, security: "tls" } }), false],
    ["another port", imap({ id: "a9", imap: { host: "imap.home.org", port: 143, security: "starttls" } }), false],
    ["another login", imap({ id: "a9", username: "someone" }), false],
    ["another address", imap({ id: "a9", email: "you@home.org" }), false],
    ["another kind", imap({ id: "a9", kind: "gmail" }), false],
  ])("%s: %s", (_, next, same) => {
    expect(sameMailbox(imap(), next)).toBe(same);
  });

  test("Microsoft accounts of one address are one mailbox", () => {
    const ms = (id: string): AccountConfig => ({ id, kind: "microsoft", name: "W", email: "me@work.org", displayName: "Me" });
    expect(sameMailbox(ms("m1"), ms("m2"))).toBe(true);
  });

  test("the account that sends from an address, by its own address or an alias", () => {
    const other = imap({ id: "b", email: "b@x.org", aliases: [{ name: "", email: "Sales@x.org" }] });
    expect(accountFor([imap(), other], "sales@X.org")).toEqual({ account: other, sender: { name: "Me", email: "Sales@x.org" } });
    expect(accountFor([imap(), other], "ME@home.org")?.account.id).toBe("a1");
    expect(accountFor([other], "me@home.org")).toBeNull();
  });
});
