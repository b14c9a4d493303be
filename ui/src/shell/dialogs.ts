import { messageDialog, notifications } from "../bridge";
import { bestEffort } from "./report";

/** Asks a yes/no question in a system dialog; true only when the OK button was chosen. */
export async function confirmAction(message: string, okLabel = "OK"): Promise<boolean> {
  const chosen = await messageDialog({
    title: "Larkpost",
    message,
    kind: "warning",
    okLabel,
    cancelLabel: "Cancel",
  });
  return chosen === true;
}

export interface NotificationItem {
  title: string;
  body: string;
}

/**
 * Posts one system notification per item, in order, asking for permission first when needed. Only
 * the first carries the sound, and only when one is chosen. Resolves whether permission is granted.
 */
export async function showNotifications(items: NotificationItem[], sound: string): Promise<boolean> {
  let granted = await notifications.isPermissionGranted().catch(() => false);
  if (!granted) granted = (await notifications.requestPermission().catch(() => "denied")) === "granted";
  if (!granted) return false;
  let first = true;
  for (const item of items) {
    const note: { title: string; body: string; sound?: string } = { title: item.title, body: item.body };
    if (first && sound) note.sound = sound;
    first = false;
    // One notification that fails to show must not hold back the others.
    await bestEffort("Showing a notification", notifications.notify(note));
  }
  return true;
}

/**
 * The settings' test notification: "shown", "refused" when permission is not given, or the sentence
 * of the failure (a desktop without a notification server says so) for the user to read.
 */
export async function testNotification(item: NotificationItem, sound: string): Promise<"shown" | "refused" | { failure: string }> {
  let granted = await notifications.isPermissionGranted().catch(() => false);
  if (!granted) granted = (await notifications.requestPermission().catch(() => "denied")) === "granted";
  if (!granted) return "refused";
  const note: { title: string; body: string; sound?: string } = { title: item.title, body: item.body };
  if (sound) note.sound = sound;
  try {
    await notifications.notify(note);
    return "shown";
  } catch (error) {
    return { failure: errorText(error) };
  }
}

/** How a failed command is shown: the plain text of what it rejected with, unchanged. */
export function errorText(error: unknown): string {
  return String(error);
}
