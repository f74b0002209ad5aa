import type { CSSProperties } from 'react';
import { avatarHue, avatarInitials } from '../lib/format';

export function Avatar({ name, email, size = 18 }: { name: string; email: string; size?: number }) {
  const key = (email || name).trim().toLowerCase();
  const style = {
    '--avatar-hue': avatarHue(key),
    width: size,
    height: size,
    fontSize: Math.round(size * 0.46),
  } as CSSProperties;
  return (
    <span className="avatar" style={style} title={email ? `${name} <${email}>` : name} aria-hidden="true">
      {avatarInitials(name, email)}
    </span>
  );
}
