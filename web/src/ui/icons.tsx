// The line icons (16-unit square, 1.5-unit round strokes in the text colour)
// and the application mark.
import type { ReactNode } from 'react';

interface IconProps {
  size?: number;
}

function icon<P extends IconProps = IconProps>(
  children: ReactNode,
  strokeWidth = 1.5,
  extraStyle?: (props: P) => React.CSSProperties,
) {
  return function Icon(props: P) {
    const size = props.size ?? 15;
    return (
      <svg
        width={size}
        height={size}
        viewBox="0 0 16 16"
        fill="none"
        stroke="currentColor"
        strokeWidth={strokeWidth}
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
        focusable="false"
        style={extraStyle?.(props)}
      >
        {children}
      </svg>
    );
  };
}

export const FetchIcon = icon(<><path d="M8 2v7" /><path d="M5 6.5 8 9.5l3-3" /><path d="M2.5 10v3h11v-3" /></>);
export const PushIcon = icon(<><path d="M8 10V3" /><path d="M5 5.5 8 2.5l3 3" /><path d="M2.5 10v3h11v-3" /></>);
export const PullIcon = icon(<><circle cx="4.5" cy="3.5" r="1.5" /><circle cx="4.5" cy="12.5" r="1.5" /><circle cx="11.5" cy="8" r="1.5" /><path d="M4.5 5v6" /><path d="M4.5 8h5.5" /></>);
export const BranchIcon = icon(<><circle cx="4.5" cy="3.5" r="1.5" /><circle cx="4.5" cy="12.5" r="1.5" /><circle cx="11.5" cy="4.5" r="1.5" /><path d="M4.5 5v6" /><path d="M11.5 6c0 3-7 2.5-7 5" /></>);
export const StashIcon = icon(<><rect x="2.5" y="5.5" width="11" height="8" rx="1" /><path d="M2.5 8.5h11" /><path d="M6.5 11h3" /><path d="M6 5.5V3.5h4v2" /></>);
export const CommitIcon = icon(<><circle cx="8" cy="8" r="2.5" /><path d="M1.5 8h4" /><path d="M10.5 8h4" /></>);
export const RestackIcon = icon(<><circle cx="4" cy="12" r="1.5" /><path d="M5.5 12H9a3 3 0 0 0 3-3V3" /><path d="M9.5 5.5 12 3l2.5 2.5" /></>);
export const RefreshIcon = icon(<><path d="M13.5 8a5.5 5.5 0 1 1-1.6-3.9" /><path d="M13.5 2.5v3h-3" /></>);
export const SearchIcon = icon(<><circle cx="7" cy="7" r="4.5" /><path d="m10.5 10.5 3.5 3.5" /></>);
export const FolderIcon = icon(<path d="M2 4.5a1 1 0 0 1 1-1h3l1.5 1.5H13a1 1 0 0 1 1 1V12a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1z" />);
export const SunIcon = icon(<><circle cx="8" cy="8" r="3" /><path d="M8 1.5v1.5M8 13v1.5M1.5 8H3M13 8h1.5M3.4 3.4l1 1M11.6 11.6l1 1M3.4 12.6l1-1M11.6 4.4l1-1" /></>);
export const MoonIcon = icon(<path d="M13 9.5A5.5 5.5 0 1 1 6.5 3a4.5 4.5 0 0 0 6.5 6.5z" />);
export const SystemThemeIcon = icon(<><circle cx="8" cy="8" r="5.5" /><path d="M8 2.5a5.5 5.5 0 0 1 0 11z" fill="currentColor" /></>);
export const UndoIcon = icon(<><path d="M5 3.5 2.5 6 5 8.5" /><path d="M2.5 6H10a3.5 3.5 0 0 1 0 7H6" /></>);
export const ChevronIcon = icon<IconProps & { open?: boolean }>(<path d="m6 3.5 4.5 4.5L6 12.5" />, 1.5, (props) => ({
  transform: props.open ? 'rotate(90deg)' : 'none',
  transition: 'transform 120ms ease',
}));
export const CopyIcon = icon(<><rect x="5.5" y="5.5" width="8" height="8" rx="1" /><path d="M10.5 5.5V3.5a1 1 0 0 0-1-1h-6a1 1 0 0 0-1 1v6a1 1 0 0 0 1 1h2" /></>);
export const CheckIcon = icon(<path d="m3 8.5 3 3 7-7" />, 2);
export const TagIcon = icon(<><path d="M2.5 2.5h5l6 6-5 5-6-6z" /><circle cx="5.5" cy="5.5" r="1" /></>);
export const CloudIcon = icon(<path d="M4.5 12.5a3 3 0 0 1-.3-6A4 4 0 0 1 12 6a3.2 3.2 0 0 1-.5 6.5z" />);
export const WorktreeIcon = icon(<><rect x="1.5" y="2.5" width="13" height="11" rx="1" /><path d="M1.5 5.5h13" /><path d="M6 10h4.5" /><path d="m9 8.5 1.5 1.5L9 11.5" /></>);
export const SubmoduleIcon = icon(<><rect x="2" y="2" width="12" height="12" rx="1" /><rect x="5.5" y="5.5" width="5" height="5" rx=".5" /></>);

/** Three strokes narrowing upward, like a stack. */
export function AppMark({ size = 32 }: IconProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 32 32" fill="none" stroke="currentColor" strokeWidth={3.4} strokeLinecap="round" aria-hidden="true" focusable="false">
      <path d="M4 25H28" />
      <path d="M7 16H25" />
      <path d="M10 7H22" />
    </svg>
  );
}
