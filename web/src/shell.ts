// The one place the page reaches the native side: the object the window's
// shell injects as `window.__VELMOR__` before the page's scripts run.
// The contract is written down in SHELL_API.md.

export interface VelmorShell {
  /** Runs a command or a plugin operation; rejects with the error text. */
  invoke(name: string, args: object): Promise<unknown>;
  /** Runs a command and resolves with its reply's JSON text as a byte stream. */
  invokeStream?(name: string, args: object): Promise<ReadableStream<Uint8Array>>;
  /** Takes back the memory of a piece read from `invokeStream`, which is not used again. */
  release?(buffer: ArrayBuffer): void;
  /** Subscribes to a named event; the handler receives the event's payload. */
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  /** Ends a subscription made by `listen`. */
  unlisten(id: number): void | Promise<void>;
}

declare global {
  interface Window {
    __VELMOR__?: VelmorShell;
  }
}

const MISSING = 'the window shell is not available';

function shell(): VelmorShell | undefined {
  return typeof window === 'undefined' ? undefined : window.__VELMOR__;
}

/** A rejection as the text shown to the user. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  return String(e);
}

export async function invoke(name: string, args: object = {}): Promise<unknown> {
  const s = shell();
  if (!s) throw MISSING;
  try {
    return await s.invoke(name, args);
  } catch (e) {
    throw errorText(e);
  }
}

/** A command's reply as a byte stream of its JSON text; null when the shell cannot stream. */
export async function invokeStream(name: string, args: object = {}): Promise<ReadableStream<Uint8Array> | null> {
  const s = shell();
  if (!s) throw MISSING;
  if (!s.invokeStream) return null;
  try {
    return await s.invokeStream(name, args);
  } catch (e) {
    throw errorText(e);
  }
}

/**
 * Gives the memory of a piece read from `invokeStream` back at once (the
 * caller uses the piece no more), rather than at some later garbage
 * collection: a large reply's pieces are large and many.
 */
export function releasePiece(piece: Uint8Array): void {
  const buffer = piece.buffer as ArrayBuffer & { transfer?: (length: number) => ArrayBuffer };
  if (piece.byteOffset !== 0 || piece.byteLength !== buffer.byteLength) return;
  try {
    const s = shell();
    if (s?.release) s.release(buffer);
    else if (typeof buffer.transfer === 'function') buffer.transfer(0);
  } catch {
    // not ours to free: left to the collector
  }
}

export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const s = shell();
  if (!s) throw MISSING;
  const id = await s.listen(event, handler as (payload: unknown) => void);
  return () => {
    try {
      void Promise.resolve(s.unlisten(id)).catch(() => {});
    } catch {
      // a failed unsubscription is not shown
    }
  };
}

// Plugin operations (granted to the window `main` by the application configuration).

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  filters?: { name: string; extensions: string[] }[];
}

/** The native picker: a path, a list of paths (`multiple`), or null when cancelled. */
export async function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  const r = await invoke('plugin:dialog|open', { options });
  return (r as string | string[] | null) ?? null;
}

export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url });
}

export async function restartProcess(): Promise<void> {
  await invoke('plugin:process|restart', {});
}

export interface UpdateRelease {
  rid: number;
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
}

/** The updater's check: a release newer than the running one, or null. */
export async function checkUpdate(): Promise<UpdateRelease | null> {
  const r = await invoke('plugin:updater|check', {});
  return (r as UpdateRelease | null) ?? null;
}

export async function downloadAndInstall(rid: number): Promise<void> {
  await invoke('plugin:updater|download_and_install', { rid });
}
