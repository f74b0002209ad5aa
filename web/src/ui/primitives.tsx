// Key caps, cut texts, tooltips, toasts, dialogs and empty states.
import {
  cloneElement,
  createContext,
  isValidElement,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type FormEvent,
  type ReactElement,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';

export function KeyCap({ children }: { children: ReactNode }) {
  return <kbd className="kbd">{children}</kbd>;
}

/**
 * Text that, when too long, is cut at its start so its end stays visible.
 * The cut comes from a right-to-left box; the text itself sits in a
 * left-to-right isolate, so leading and trailing punctuation keeps its place.
 */
export function StartCut({ text, className }: { text: string; className: string }) {
  return (
    <span className={`${className} start-cut`}>
      <bdi dir="ltr">{text}</bdi>
    </span>
  );
}

// ---------------------------------------------------------------- tooltip

let openTooltips = 0;
/** How many tooltips of the window are shown (for tests). */
export const tooltipCount = () => openTooltips;

export const TOOLTIP_DELAY = 450;
/** How long a hiding tooltip still counts as shown. */
const HIDE_GRACE = 120;

interface TooltipProps {
  label: string;
  shortcut?: string;
  detail?: string;
  children: ReactElement;
}

export function Tooltip({ label, shortcut, detail, children }: TooltipProps) {
  const hostRef = useRef<HTMLSpanElement>(null);
  const tipRef = useRef<HTMLSpanElement>(null);
  const timer = useRef<number | undefined>(undefined);
  const grace = useRef<number | undefined>(undefined);
  const counted = useRef(false);
  const [pos, setPos] = useState<{ x: number; y: number } | null>(null);

  const count = (on: boolean) => {
    if (on && !counted.current) openTooltips++;
    if (!on && counted.current) openTooltips--;
    counted.current = on;
  };

  const show = useCallback(() => {
    const host = hostRef.current;
    if (!host) return;
    const r = host.getBoundingClientRect();
    window.clearTimeout(grace.current);
    setPos({ x: r.left + r.width / 2, y: r.bottom + 7 });
    count(true);
  }, []);

  const request = () => {
    window.clearTimeout(timer.current);
    timer.current = undefined;
    if (openTooltips > 0) show();
    else timer.current = window.setTimeout(show, TOOLTIP_DELAY);
  };

  const hide = () => {
    window.clearTimeout(timer.current);
    timer.current = undefined;
    setPos(null);
    // Still counted while it hides, so the neighbour's tooltip shows at once.
    if (counted.current) {
      window.clearTimeout(grace.current);
      grace.current = window.setTimeout(() => count(false), HIDE_GRACE);
    }
  };

  useEffect(
    () => () => {
      window.clearTimeout(timer.current);
      window.clearTimeout(grace.current);
      count(false);
    },
    [],
  );

  // Keep the tooltip 8 px inside the window; flip above the host near the bottom.
  useLayoutEffect(() => {
    const tip = tipRef.current;
    const host = hostRef.current;
    if (!pos || !tip || !host) return;
    const t = tip.getBoundingClientRect();
    let { x, y } = pos;
    const left = x - t.width / 2;
    const right = x + t.width / 2;
    if (left < 8) x += 8 - left;
    else if (right > window.innerWidth - 8) x -= right - (window.innerWidth - 8);
    if (y + t.height > window.innerHeight - 8) y = host.getBoundingClientRect().top - t.height - 7;
    if (Math.abs(x - pos.x) > 0.5 || Math.abs(y - pos.y) > 0.5) setPos({ x, y });
  }, [pos]);

  let child = children;
  if (isValidElement(children)) {
    const props = children.props as Record<string, unknown>;
    if (typeof children.type === 'string' && props['aria-label'] === undefined) {
      child = cloneElement(children as ReactElement<Record<string, unknown>>, { 'aria-label': label });
    }
  }

  return (
    <span
      className="tooltip-host"
      ref={hostRef}
      onPointerEnter={request}
      onPointerLeave={hide}
      onPointerDown={hide}
      onFocus={(e) => {
        const target = e.target as HTMLElement;
        let visible = false;
        try {
          visible = target.matches(':focus-visible');
        } catch {
          visible = false;
        }
        if (visible) request();
      }}
      onBlur={hide}
    >
      {child}
      {pos &&
        createPortal(
          <span className="tooltip" role="tooltip" ref={tipRef} style={{ left: pos.x, top: pos.y }}>
            <span className="tip-label">{label}</span>
            {shortcut && <KeyCap>{shortcut}</KeyCap>}
            {detail && <span className="tip-detail">{detail}</span>}
          </span>,
          document.body,
        )}
    </span>
  );
}

// ---------------------------------------------------------------- toasts

export type ToastKind = 'success' | 'info' | 'danger';
export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
}
export type PushToast = (kind: ToastKind, text: string) => void;

export const TOAST_LIFE = 4000;

const ToastContext = createContext<PushToast>(() => {});

/** The toast host's push operation; does nothing outside a ToastHost. */
export function useToast(): PushToast {
  return useContext(ToastContext);
}

let nextToastId = 1;

export function ToastHost({ children }: { children?: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Map<number, number>());

  const dismiss = useCallback((id: number) => {
    setToasts((list) => list.filter((t) => t.id !== id));
    const t = timers.current.get(id);
    if (t !== undefined) window.clearTimeout(t);
    timers.current.delete(id);
  }, []);

  const push = useCallback<PushToast>(
    (kind, text) => {
      const id = nextToastId++;
      setToasts((list) => [...list, { id, kind, text }]);
      if (kind !== 'danger') timers.current.set(id, window.setTimeout(() => dismiss(id), TOAST_LIFE));
    },
    [dismiss],
  );

  useEffect(() => {
    const map = timers.current;
    return () => map.forEach((t) => window.clearTimeout(t));
  }, []);

  return (
    <ToastContext.Provider value={push}>
      {children}
      <ol className="toasts" role="status" aria-live="polite">
        {toasts.map((t) => (
          <li key={t.id} className={`toast ${t.kind}`}>
            <span className="toast-text">{t.text}</span>
            <button type="button" className="toast-close" aria-label="Dismiss" onClick={() => dismiss(t.id)}>
              ×
            </button>
          </li>
        ))}
      </ol>
    </ToastContext.Provider>
  );
}

// ---------------------------------------------------------------- dialogs

interface DialogProps {
  title: string;
  children?: ReactNode;
  onClose: () => void;
  wide?: boolean;
}

export function Dialog({ title, children, onClose, wide }: DialogProps) {
  const frame = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  const pressStartedOnScrim = useRef(false);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        e.preventDefault();
        close.current();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  useEffect(() => {
    frame.current?.focus();
  }, []);

  return (
    <div
      className="scrim"
      onMouseDown={(e) => {
        pressStartedOnScrim.current = e.target === e.currentTarget;
        if (pressStartedOnScrim.current) close.current();
      }}
    >
      <div
        ref={frame}
        className={wide ? 'dialog wide' : 'dialog'}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        onMouseDown={(e) => e.stopPropagation()}
      >
        <h3>{title}</h3>
        {children}
      </div>
    </div>
  );
}

interface ConfirmDialogProps {
  title: string;
  body: ReactNode;
  confirmLabel: string;
  danger?: boolean;
  busy?: boolean;
  onConfirm: () => void;
  onClose: () => void;
}

export function ConfirmDialog({ title, body, confirmLabel, danger, busy, onConfirm, onClose }: ConfirmDialogProps) {
  return (
    <Dialog title={title} onClose={onClose}>
      <div className="dialog-body">{body}</div>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className={danger ? 'button button-danger' : 'button button-primary'}
          disabled={busy}
          onClick={() => {
            onConfirm();
            onClose();
          }}
        >
          {confirmLabel}
        </button>
      </div>
    </Dialog>
  );
}

interface PromptDialogProps {
  title: string;
  label: string;
  placeholder?: string;
  initial?: string;
  confirmLabel: string;
  busy?: boolean;
  onSubmit: (text: string) => void;
  onClose: () => void;
}

export function PromptDialog({ title, label, placeholder, initial, confirmLabel, busy, onSubmit, onClose }: PromptDialogProps) {
  const [text, setText] = useState(initial ?? '');
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const trimmed = text.trim();
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!trimmed || busy) return;
    onSubmit(trimmed);
    onClose();
  };
  return (
    <Dialog title={title} onClose={onClose}>
      <form onSubmit={submit}>
        <label className="field-label">
          {label}
          <input
            ref={input}
            type="text"
            value={text}
            placeholder={placeholder}
            spellCheck={false}
            onChange={(e) => setText(e.target.value)}
          />
        </label>
        <div className="dialog-actions">
          <button type="button" className="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="button button-primary" disabled={!trimmed || busy}>
            {confirmLabel}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

// ---------------------------------------------------------------- empty state

export function EmptyState({ title, body, centred }: { title: string; body?: ReactNode; centred?: boolean }) {
  return (
    <div className={centred ? 'empty-state centred' : 'empty-state'}>
      <p className="empty-title">{title}</p>
      {body !== undefined && body !== null && <p className="empty-body">{body}</p>}
    </div>
  );
}
