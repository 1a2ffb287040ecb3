// The deployment's values as the build handed them over (deployment.config.ts).
export interface BuiltInStreamer {
  login: string;
  name: string;
  avatar: string;
  url: string;
}

export interface Deployment {
  version: string; // the program's version, as the native side reports it
  site: string; // the product site
  store: string; // the store page, the shop's last fallback
  chat: string; // the chat-server invite
  channel: string; // the community channel
  codehostHost: string; // the code-hosting site releases come from
  releases: string; // its releases page
  rawHost: string; // raw-content host (the changelog)
  downloadHost: string; // the operator's download host
  headHost: string; // the player-head picture service
  streamSite: string; // a channel is this address followed by the login
  streamers: BuiltInStreamer[];
}

declare const __BREVANTO_DEPLOYMENT__: Deployment;

export const DEPLOYMENT: Deployment & { siteHost: string } = {
  ...__BREVANTO_DEPLOYMENT__,
  siteHost: hostOf(__BREVANTO_DEPLOYMENT__.site),
};

function hostOf(address: string): string {
  try {
    return new URL(address).host;
  } catch {
    return address;
  }
}
