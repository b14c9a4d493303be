// The README's sign-in section, shown in the Google and Microsoft forms when their "see the README"
// link is followed. The README is bundled as text at build time, so the help is the same wherever
// the program runs from and needs neither an installed copy nor a browser.
import { useEffect, useRef, type ReactNode } from "react";
import readme from "../../../README.md?raw";
import { WebLink } from "./controls";
import { signInHelp, SIGN_IN_SECTION, type Inline } from "./readme";
import "./SignInHelp.css";

export type SignInProvider = "Google" | "Microsoft";

export const signInHelpId = (provider: SignInProvider) => `sign-in-help-${provider.toLowerCase()}`;

function Text({ inline }: { inline: Inline[] }): ReactNode {
  return inline.map((part, i) => {
    if (part.kind === "code") return <code key={i}>{part.text}</code>;
    if (part.kind === "strong") return <b key={i}>{part.text}</b>;
    if (part.kind === "link") return <WebLink key={i} href={part.text}>{part.text}</WebLink>;
    return part.text;
  });
}

/** The link inside a form's help text; it shows or hides the section below the help. */
export function ReadmeLink({ provider, open, onToggle }: { provider: SignInProvider; open: boolean; onToggle: () => void }) {
  return (
    <a
      href={`#${signInHelpId(provider)}`}
      aria-expanded={open}
      aria-controls={signInHelpId(provider)}
      onClick={(e) => {
        e.preventDefault();
        onToggle();
      }}
    >
      the README
    </a>
  );
}

export function SignInHelp({ provider, onClose }: { provider: SignInProvider; onClose: () => void }) {
  const panel = useRef<HTMLElement>(null);
  const blocks = signInHelp(readme, provider);
  useEffect(() => {
    panel.current?.scrollIntoView?.({ block: "nearest" });
  }, []);

  return (
    <section className="sign-in-help" id={signInHelpId(provider)} aria-label={SIGN_IN_SECTION} ref={panel}>
      <div className="sign-in-help-title">{SIGN_IN_SECTION}</div>
      {blocks === null ? (
        <p>This copy of the README has no section on signing in.</p>
      ) : (
        blocks.map((block, i) => {
          if (block.kind === "heading") return <div key={i} className="sign-in-help-part">{block.text}</div>;
          if (block.kind === "code")
            return (
              <pre key={i}>
                <code>{block.text}</code>
              </pre>
            );
          if (block.kind === "list") {
            const items = block.items.map((item, j) => (
              <li key={j}>
                <Text inline={item} />
              </li>
            ));
            return block.ordered ? <ol key={i}>{items}</ol> : <ul key={i}>{items}</ul>;
          }
          return (
            <p key={i}>
              <Text inline={block.inline} />
            </p>
          );
        })
      )}
      <button type="button" className="btn link" onClick={onClose}>
        Hide
      </button>
    </section>
  );
}
