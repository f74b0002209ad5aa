import { createContext, useContext, useSyncExternalStore } from 'react';
import type { AppController, AppState } from './app';

export const AppContext = createContext<AppController | null>(null);

export function useController(): AppController {
  const c = useContext(AppContext);
  if (!c) throw new Error('no App controller');
  return c;
}

export function useAppState(): AppState {
  const c = useController();
  return useSyncExternalStore(c.subscribe, c.getState, c.getState);
}

/** The window's inner width, followed on every resize. */
import { useEffect, useState } from 'react';
export function useWindowWidth(): number {
  const [w, setW] = useState(() => (typeof window === 'undefined' ? 1400 : window.innerWidth));
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return w;
}
