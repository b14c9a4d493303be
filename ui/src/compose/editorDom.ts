// Operations on the editor's live DOM: signature blocks and stripping formatting for plain text.
import DOMPurify from "dompurify";
import type { Signature } from "../shell/records";

/** Mail HTML made safe to show and edit: no scripts, handlers or active content. */
export function sanitizeHtml(html: string, wholeDocument = false): string {
  return DOMPurify.sanitize(html, { WHOLE_DOCUMENT: wholeDocument, FORBID_TAGS: ["form", "input", "button", "textarea", "select"] });
}

export const SIGNATURE_CLASS = "lp-signature";

/** The signature as a block ready for the editor, or null for none. */
export function signatureBlock(signature: Signature | null | undefined, matchFont: boolean): string | null {
  if (!signature) return null;
  // A template's content is inert: nothing in it loads or runs while it is reworked.
  const template = document.createElement("template");
  template.innerHTML = sanitizeHtml(signature.html);
  const holder = template.content;
  if (matchFont) {
    for (const el of Array.from(holder.querySelectorAll<HTMLElement>("[style]"))) {
      el.style.removeProperty("font-family");
      el.style.removeProperty("font-size");
      if (!el.getAttribute("style")?.trim()) el.removeAttribute("style");
    }
    for (const font of Array.from(holder.querySelectorAll("font"))) {
      font.removeAttribute("face");
      font.removeAttribute("size");
    }
  }
  const block = document.createElement("div");
  block.className = SIGNATURE_CLASS;
  block.setAttribute("data-signature", signature.id);
  block.append(holder);
  return block.outerHTML;
}

/**
 * The user's own signature block in the editor. A reply to mail written here quotes its writer's
 * block too, with the same class: that one belongs to the quotation and is never it.
 */
export function ownSignature(editor: HTMLElement): Element | null {
  for (const block of Array.from(editor.querySelectorAll(`.${SIGNATURE_CLASS}`))) {
    if (!block.parentElement?.closest("blockquote")) return block;
  }
  return null;
}

/** Puts the chosen signature into the editor, replacing or removing the one it holds. */
export function placeSignature(editor: HTMLElement, block: string | null, aboveQuote: boolean): void {
  const existing = ownSignature(editor);
  if (existing) {
    if (block === null) existing.remove();
    else existing.outerHTML = block;
    return;
  }
  if (block === null) return;
  const header = editor.querySelector("[data-quote-header]");
  if (header && aboveQuote) header.insertAdjacentHTML("beforebegin", `${block}<br>`);
  else editor.insertAdjacentHTML("beforeend", `<br>${block}`);
}

const FORMATTED = "b, strong, i, em, u, a, img, font, [style]";

export function hasFormatting(editor: HTMLElement): boolean {
  return editor.querySelector(FORMATTED) !== null;
}

const UNWRAPPED = "b, strong, i, em, u, s, strike, font, span, a, code, small, big, sub, sup, mark";

/** Leaves only text, line breaks and blocks: what a plain-text message can carry. */
export function stripFormatting(editor: HTMLElement): void {
  for (const el of Array.from(editor.querySelectorAll("img, style, script"))) el.remove();
  for (const link of Array.from(editor.querySelectorAll("a[href]"))) {
    const target = (link.getAttribute("href") ?? "").replace(/^mailto:/i, "");
    const text = (link.textContent ?? "").trim();
    const lower = target.toLowerCase();
    if (target && text && target !== text && !target.startsWith("#") && !lower.startsWith("javascript:")) {
      link.append(` <${target}>`);
    }
  }
  // Deepest first (reverse document order), so an unwrapped parent never moves a child still to do.
  const wrappers = Array.from(editor.querySelectorAll(UNWRAPPED)).reverse();
  for (const el of wrappers) el.replaceWith(...Array.from(el.childNodes));
  for (const el of Array.from(editor.querySelectorAll("[style]"))) el.removeAttribute("style");
}

/**
 * A saved draft's HTML made editable again: the document around the body and style elements go,
 * then the font wrappers that saving added are unwrapped.
 */
export function unwrapDraftBody(bodyHtml: string): string {
  const template = document.createElement("template");
  template.innerHTML = bodyHtml;
  const holder = template.content;
  for (;;) {
    const only = holder.children.length === 1 && holder.childNodes.length === 1 ? holder.firstElementChild : null;
    if (!only || only.tagName !== "DIV" || !(only.getAttribute("style") ?? "").includes("font-family")) break;
    only.replaceWith(...Array.from(only.childNodes));
  }
  return template.innerHTML;
}
