import { useEffect, useState } from "react";
import { api } from "../shell/api";
import type { EmailAddress } from "../shell/records";
import { initials } from "../shell/text";
import { afterFirstPaint } from "./firstPaint";
import { PersonIcon } from "./icons";

// One lookup per domain for the window's life; a failed lookup counts as no logo from then on.
const logos = new Map<string, Promise<string | null>>();
// Logos known before any lookup (the core's kept ones, handed over with the first screen): the
// first render draws them, as the last frame of the previous run did.
const known = new Map<string, string>();

/** Logos the core already holds, by sender domain; only data:image/ URLs are taken. */
export function knowSenderLogos(found: Record<string, string>) {
  for (const [domain, url] of Object.entries(found)) {
    if (!url.startsWith("data:image/") || logos.has(domain)) continue;
    known.set(domain, url);
    logos.set(domain, Promise.resolve(url));
  }
}

export function senderLogoFor(domain: string): Promise<string | null> {
  let found = logos.get(domain);
  if (!found) {
    found = afterFirstPaint(() => api.senderLogo(domain)).then(
      (url) => (typeof url === "string" && url.startsWith("data:image/") ? url : null),
      () => null,
    );
    logos.set(domain, found);
  }
  return found;
}

export function SenderAvatar({
  address,
  logoDomain,
  showLogos,
  large = false,
}: {
  address: EmailAddress | null;
  logoDomain: string | null;
  showLogos: boolean;
  large?: boolean;
}) {
  const wanted = showLogos && logoDomain ? logoDomain : null;
  const [logo, setLogo] = useState<{ domain: string; url: string } | null>(() => {
    const url = wanted ? known.get(wanted) : undefined;
    return wanted && url ? { domain: wanted, url } : null;
  });

  useEffect(() => {
    if (!wanted) return;
    let current = true;
    senderLogoFor(wanted).then((url) => {
      // A logo the first render already drew stays the same state: no second render for it.
      if (current && url) setLogo((shown) => (shown?.domain === wanted && shown.url === url ? shown : { domain: wanted, url }));
    });
    return () => {
      current = false;
    };
  }, [wanted]);

  const className = large ? "avatar large" : "avatar";
  if (wanted && logo && logo.domain === wanted) {
    return (
      <span className={`${className} logo`}>
        <img src={logo.url} alt="" draggable={false} />
      </span>
    );
  }
  const name = (address?.name ?? "").trim();
  return (
    <span className={className} aria-hidden="true">
      {name ? initials(address) : <PersonIcon size={large ? 24 : 20} />}
    </span>
  );
}
