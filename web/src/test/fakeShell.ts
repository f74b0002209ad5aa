// Installs a stand-in for the window shell's injected object.
import { defaultHandlers, nativeRefusal, type Handler } from './fakeApi';

export interface FakeShell {
  calls: [string, Record<string, unknown>][];
  emit(event: string, payload: unknown): void;
  handlers: Record<string, Handler>;
}

export function installShell(overrides: Record<string, Handler> = {}): FakeShell {
  const handlers: Record<string, Handler> = { ...defaultHandlers(), ...overrides };
  const calls: [string, Record<string, unknown>][] = [];
  const subs = new Map<number, { event: string; h: (p: unknown) => void }>();
  let next = 1;
  window.__VELMOR__ = {
    invoke: async (name, args) => {
      calls.push([name, args as Record<string, unknown>]);
      const h = handlers[name];
      if (!h) throw `Command ${name} not found`;
      const refused = nativeRefusal(name, args as Record<string, unknown>);
      if (refused) throw refused;
      return h(args as Record<string, unknown>);
    },
    listen: async (event, h) => {
      const id = next++;
      subs.set(id, { event, h });
      return id;
    },
    unlisten: (id) => void subs.delete(id),
  };
  return {
    calls,
    handlers,
    emit: (event, payload) => subs.forEach((s) => s.event === event && s.h(payload)),
  };
}
