// The one context menu of the window: opened at the pointer by any view
// below the host, driven by mouse and keys, closed by anything outside it.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { isSeparator, type MenuEntry, type MenuItem } from './items';
import './menus.css';

/** What an opener needs of the event that asked for a menu. */
export interface MenuEvent {
  clientX: number;
  clientY: number;
  preventDefault(): void;
  stopPropagation(): void;
}

export type MenuOpener = (e: MenuEvent, items: MenuEntry[]) => void;

const OpenerContext = createContext<MenuOpener>(() => {});

/** The opener of the nearest host; outside any host it does nothing. */
export const useContextMenu = (): MenuOpener => useContext(OpenerContext);

interface Open {
  x: number;
  y: number;
  items: MenuEntry[];
  serial: number;
}

export function ContextMenuHost({ children }: { children: ReactNode }) {
  const [menu, setMenu] = useState<Open | null>(null);
  const serial = useRef(0);
  const open = useCallback<MenuOpener>((e, items) => {
    if (items.length === 0) return;
    e.preventDefault();
    e.stopPropagation();
    serial.current += 1;
    setMenu({ x: e.clientX, y: e.clientY, items, serial: serial.current });
  }, []);
  const close = useCallback(() => setMenu(null), []);
  return (
    <OpenerContext.Provider value={open}>
      {children}
      {menu && <ContextMenu key={menu.serial} x={menu.x} y={menu.y} items={menu.items} onClose={close} />}
    </OpenerContext.Provider>
  );
}

/** Where a menu of the given size opens: at the pointer, or up and left of it where it would pass the window's edge. */
export function placeMenu(x: number, y: number, width: number, height: number, windowWidth: number, windowHeight: number): { left: number; top: number } {
  const left = x + width > windowWidth - 8 ? Math.max(8, x - width) : x;
  const top = y + height > windowHeight - 8 ? Math.max(8, y - height) : y;
  return { left, top };
}

/** The next enabled item from `from` in direction `step`, wrapping; -1 with none. */
export function nextActive(items: MenuEntry[], from: number, step: 1 | -1): number {
  const enabled = items.map((e, i) => (!isSeparator(e) && !e.disabled ? i : -1)).filter((i) => i >= 0);
  if (enabled.length === 0) return -1;
  const here = enabled.indexOf(from);
  if (here < 0) return step === 1 ? enabled[0] : enabled[enabled.length - 1];
  return enabled[(here + step + enabled.length) % enabled.length];
}

interface MenuProps {
  x: number;
  y: number;
  items: MenuEntry[];
  onClose: () => void;
}

function ContextMenu({ x, y, items, onClose }: MenuProps) {
  const el = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const [active, setActive] = useState(-1);
  const activeRef = useRef(active);
  activeRef.current = active;
  const before = useRef<Element | null>(typeof document === 'undefined' ? null : document.activeElement);

  const run = useCallback(
    (it: MenuItem) => {
      onClose();
      it.onSelect();
    },
    [onClose],
  );

  useLayoutEffect(() => {
    const m = el.current;
    if (!m) return;
    const r = m.getBoundingClientRect();
    setPlace(placeMenu(x, y, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [x, y]);

  useEffect(() => {
    if (place) el.current?.focus({ preventScroll: true });
  }, [place]);

  // Back to where the keyboard was when the menu closes.
  useEffect(() => {
    const was = before.current;
    return () => {
      if (was instanceof HTMLElement && was.isConnected && document.activeElement === document.body) was.focus({ preventScroll: true });
    };
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        e.preventDefault();
        onClose();
      } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        e.stopPropagation();
        const next = nextActive(items, activeRef.current, e.key === 'ArrowDown' ? 1 : -1);
        if (next >= 0) setActive(next);
      } else if (e.key === 'Enter') {
        const it = items[activeRef.current];
        if (!it || isSeparator(it)) return;
        e.preventDefault();
        e.stopPropagation();
        if (!it.disabled) run(it);
      }
    };
    const onPress = (e: MouseEvent) => {
      if (el.current && e.target instanceof Node && el.current.contains(e.target)) return;
      onClose();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('mousedown', onPress);
    window.addEventListener('wheel', onClose, { passive: true });
    window.addEventListener('resize', onClose);
    window.addEventListener('blur', onClose);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onPress);
      window.removeEventListener('wheel', onClose);
      window.removeEventListener('resize', onClose);
      window.removeEventListener('blur', onClose);
    };
  }, [items, onClose, run]);

  return (
    <div
      ref={el}
      className="context-menu"
      role="menu"
      tabIndex={-1}
      style={place ? { left: place.left, top: place.top } : { left: x, top: y, visibility: 'hidden' }}
      onMouseDown={(e) => e.stopPropagation()}
      onContextMenu={(e) => e.preventDefault()}
    >
      {items.map((it, i) =>
        isSeparator(it) ? (
          <hr key={`sep${i}`} />
        ) : (
          <button
            key={it.label}
            type="button"
            role="menuitem"
            className={[it.danger && 'danger', i === active && !it.disabled && 'active'].filter(Boolean).join(' ') || undefined}
            disabled={it.disabled}
            aria-disabled={it.disabled || undefined}
            tabIndex={-1}
            onMouseEnter={() => setActive(i)}
            onClick={() => !it.disabled && run(it)}
          >
            <span className="label">{it.label}</span>
            {it.hint && <span className="hint">{it.hint}</span>}
          </button>
        ),
      )}
    </div>
  );
}
