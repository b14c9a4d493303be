// What in a style rule's selector list draws an element as under the pointer.

/**
 * The selectors of a rule's list that hold `:hover`, each without its pseudo-elements, which no
 * element matches: a list's other selectors match without the pointer, and `a:hover::after` is
 * there whenever `a:hover` is.
 */
export function hoverParts(selectorText: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quote = "";
  let start = 0;
  for (let i = 0; i < selectorText.length; i++) {
    const c = selectorText[i];
    if (quote) {
      if (c === "\\") i++;
      else if (c === quote) quote = "";
    } else if (c === '"' || c === "'") quote = c;
    else if (c === "(") depth++;
    else if (c === ")") depth = Math.max(0, depth - 1);
    else if (c === "," && depth === 0) {
      parts.push(selectorText.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(selectorText.slice(start));
  return parts
    .filter((part) => part.includes(":hover"))
    .map((part) => part.replace(/::[\w-]+(\([^)]*\))?/g, "").trim())
    .filter((part) => part !== "");
}
