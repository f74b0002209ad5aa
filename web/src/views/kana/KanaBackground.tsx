// The animated kana texture behind the window: decoration only, hidden from
// assistive technology, still when reduced motion is preferred, and paused
// while the window is hidden or unfocused.
import { useEffect, useRef } from 'react';
import { baseOpacity, bufferSize, draw, isLightTheme, makeWorld, readPalette, tick, TICK_MS, type World } from './kana';

const prefers = (query: string): boolean => typeof window.matchMedia === 'function' && window.matchMedia(query).matches;

export function KanaBackground({ quiet = false }: { quiet?: boolean }) {
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const root = document.documentElement;
    const palette = readPalette(getComputedStyle(root));
    const v = baseOpacity(quiet, isLightTheme(root.getAttribute('data-theme'), prefers('(prefers-color-scheme: dark)')));
    const rnd = Math.random;
    const ctx = el.getContext('2d');
    let world: World | null = null;

    const size = () => {
      const rect = el.getBoundingClientRect();
      const b = bufferSize(rect.width, rect.height, window.devicePixelRatio);
      el.width = b.width;
      el.height = b.height;
      world = makeWorld(rect.width, rect.height, palette, v, rnd);
      if (ctx) {
        ctx.setTransform(b.ratio, 0, 0, b.ratio, 0, 0);
        ctx.textBaseline = 'top';
        draw(ctx, world);
      }
    };
    size();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(size) : null;
    observer?.observe(el);
    const stopSizing = () => observer?.disconnect();
    if (prefers('(prefers-reduced-motion: reduce)')) return stopSizing;

    let frame = 0;
    let last = -Infinity;
    let active = false;
    const loop = (now: number) => {
      frame = requestAnimationFrame(loop);
      if (!active || !world || now - last < TICK_MS) return;
      last = now;
      tick(world, rnd);
      if (ctx) draw(ctx, world);
    };
    const follow = () => {
      active = document.visibilityState === 'visible' && document.hasFocus();
    };
    follow();
    document.addEventListener('visibilitychange', follow);
    window.addEventListener('focus', follow);
    window.addEventListener('blur', follow);
    frame = requestAnimationFrame(loop);
    return () => {
      cancelAnimationFrame(frame);
      stopSizing();
      document.removeEventListener('visibilitychange', follow);
      window.removeEventListener('focus', follow);
      window.removeEventListener('blur', follow);
    };
  }, [quiet]);

  return <canvas ref={canvas} className="telling" data-quiet={quiet ? 'true' : undefined} aria-hidden="true" />;
}
