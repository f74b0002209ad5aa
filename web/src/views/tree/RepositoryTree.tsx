// The left panel: local branches by stack or by kind, then remotes, tags,
// stashes, submodules and worktrees, all narrowed by one filter. It only shows
// and reports; every gesture is a callback.
import {
  createContext,
  memo,
  useContext,
  useMemo,
  useRef,
  useState,
  type DragEvent,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from 'react';
import type {
  BranchDto,
  RemoteBranchDto,
  RemoteDto,
  StacksDto,
  StashDto,
  SubmoduleDto,
  TagDto,
  TrackedDto,
  WorktreeDto,
} from '../../api';
import {
  BranchIcon,
  CheckIcon,
  ChevronIcon,
  CloudIcon,
  SearchIcon,
  StashIcon,
  SubmoduleIcon,
  TagIcon,
  WorktreeIcon,
} from '../../ui/icons';
import { menuKeyDown } from '../menus/keys';
import type { MenuTarget, OnMenu } from '../menus/targets';
import { branchCategory, categoryLabel, groupByCategory } from './categories';
import { filterTree, isEmptyTree, needleOf, type TreeData } from './filter';
import { OpenStateContext, TreeDrag, TreeDragContext, useDragLook, useOpenState, useTreeOpenState } from './state';
import { SyncBadge } from './sync';
import { Rows, TreeViewport, TreeViewportContext } from './windowed';
import './tree.css';

export interface RepositoryTreeProps {
  grouping: string;
  onGrouping: (grouping: 'stack' | 'category') => void;
  repoPath: string;
  stacks: StacksDto;
  tracking: ReadonlyMap<string, TrackedDto>;
  remotes: RemoteDto[];
  remoteBranches: RemoteBranchDto[];
  tags: TagDto[];
  stashes: StashDto[];
  worktrees: WorktreeDto[];
  submodules: SubmoduleDto[];
  selected: string | null;
  head: string | null;
  onSelect: (name: string) => void;
  onCheckout: (name: string) => void;
  onTrack: (remote: string, name: string) => void;
  onOpenWorktree: (path: string) => void;
  onPopStash: (index: number) => void;
  onUpdateSubmodule: (name: string) => void;
  onSelectCommit: (id: string) => void;
  onMenu?: OnMenu;
  onDropBranch?: (dragged: string, onto: string) => void;
}

type Callbacks = Pick<
  RepositoryTreeProps,
  'onSelect' | 'onCheckout' | 'onTrack' | 'onOpenWorktree' | 'onPopStash' | 'onUpdateSubmodule' | 'onSelectCommit' | 'onMenu' | 'onDropBranch'
>;

// The latest callbacks, read at the moment of a gesture, so that rows need not
// re-render when the owner passes new functions.
const CallbackContext = createContext<{ current: Callbacks } | null>(null);
const useCallbacks = () => useContext(CallbackContext) as { current: Callbacks };

export const isFinished = (b: BranchDto): boolean => b.state === 'landed' || b.state === 'squashed';

const collator = new Intl.Collator();

/** Children by parent name, sorted by name, and the number of all branches stacked on each. */
export function stackShape(branches: BranchDto[]): { children: Map<string, BranchDto[]>; hidden: Map<string, number> } {
  const children = new Map<string, BranchDto[]>();
  for (const b of branches) {
    if (b.parent === null) continue;
    const list = children.get(b.parent);
    if (list) list.push(b);
    else children.set(b.parent, [b]);
  }
  for (const list of children.values()) list.sort((a, b) => collator.compare(a.name, b.name));
  // every distinct branch above, once, however the parents loop
  const hidden = new Map<string, number>();
  for (const b of branches) {
    const seen = new Set([b.name]);
    const queue = [b.name];
    while (queue.length > 0) {
      for (const c of children.get(queue.pop() as string) ?? []) {
        if (seen.has(c.name)) continue;
        seen.add(c.name);
        queue.push(c.name);
      }
    }
    hidden.set(b.name, seen.size - 1);
  }
  return { children, hidden };
}

/** One row of the stacks in flight as drawn: a branch at its depth, with its stacked branches' count and state. */
export interface StackRow {
  branch: BranchDto;
  depth: number;
  kids: number;
  open: boolean;
}

/**
 * The rows the stacks under `roots` show, in order: each branch, then (while
 * it is open) the branches stacked on it. A branch is listed once however
 * the parents loop.
 */
export function stackRows(roots: BranchDto[], shape: ReturnType<typeof stackShape>, isOpen: (key: string) => boolean): StackRow[] {
  const rows: StackRow[] = [];
  const seen = new Set<string>();
  const todo: { branch: BranchDto; depth: number }[] = roots.map((branch) => ({ branch, depth: 0 })).reverse();
  while (todo.length > 0) {
    const { branch, depth } = todo.pop() as { branch: BranchDto; depth: number };
    if (seen.has(branch.name)) continue;
    seen.add(branch.name);
    const kids = shape.children.get(branch.name) ?? [];
    const open = isOpen(`branch:${branch.name}`);
    rows.push({ branch, depth, kids: kids.length, open });
    if (open) for (let i = kids.length - 1; i >= 0; i--) todo.push({ branch: kids[i], depth: depth + 1 });
  }
  return rows;
}

const branchKey = (b: BranchDto) => b.name;
const stackRowKey = (r: StackRow) => r.branch.name;
const tagKey = (t: TagDto) => t.name;
const remoteKey = (b: RemoteBranchDto) => b.full;

/** Draws again only when its props change, not with every change of the App's state. */
export const RepositoryTree = memo(function RepositoryTree(props: RepositoryTreeProps) {
  const [filter, setFilter] = useState('');
  const callbacks = useRef<Callbacks>(props);
  callbacks.current = props;
  const openState = useTreeOpenState(props.repoPath);
  const dropEnabled = !!props.onDropBranch;
  const drag = useMemo(() => new TreeDrag(dropEnabled), [dropEnabled]);
  const viewport = useMemo(() => new TreeViewport(), []);

  const data: TreeData = useMemo(
    () => ({
      branches: props.stacks.branches,
      remoteBranches: props.remoteBranches,
      tags: props.tags,
      stashes: props.stashes,
      worktrees: props.worktrees,
      submodules: props.submodules,
    }),
    [props.stacks, props.remoteBranches, props.tags, props.stashes, props.worktrees, props.submodules],
  );
  const shown = useMemo(() => filterTree(data, filter), [data, filter]);
  const filtering = needleOf(filter) !== '';

  return (
    <CallbackContext.Provider value={callbacks}>
      <OpenStateContext.Provider value={openState}>
        <TreeDragContext.Provider value={drag}>
          <TreeViewportContext.Provider value={viewport}>
          <div className="repo-tree">
            <TreeFilter value={filter} onChange={setFilter} />
            <div className="tree-scroll" ref={viewport.attach}>
              <div className="tree-content">
              {filtering && isEmptyTree(shown) && <p className="tree-note nothing">Nothing here is called that.</p>}
              <LocalSection {...props} branches={shown.branches} filtering={filtering} />
              <RemotesSection remotes={props.remotes} branches={shown.remoteBranches} selected={props.selected} filtering={filtering} />
              <TreeSection title="Tags" icon={<TagIcon size={13} />} count={shown.tags.length} filtering={filtering}>
                {shown.tags.length === 0 ? <p className="tree-note">No tags.</p> : <Rows items={shown.tags} keyOf={tagKey} render={(t) => <TagRow tag={t} />} />}
              </TreeSection>
              <TreeSection title="Stashes" icon={<StashIcon size={13} />} count={shown.stashes.length} filtering={filtering}>
                {shown.stashes.length === 0 ? (
                  <p className="tree-note">Nothing stashed.</p>
                ) : (
                  shown.stashes.map((s) => <StashRow key={s.id + s.index} stash={s} />)
                )}
              </TreeSection>
              {shown.submodules.length > 0 && (
                <TreeSection title="Submodules" icon={<SubmoduleIcon size={13} />} count={shown.submodules.length} filtering={filtering}>
                  {shown.submodules.map((s) => (
                    <SubmoduleRow key={s.name} submodule={s} />
                  ))}
                </TreeSection>
              )}
              <TreeSection title="Worktrees" icon={<WorktreeIcon size={13} />} count={shown.worktrees.length} filtering={filtering}>
                {shown.worktrees.length === 0 ? (
                  <p className="tree-note">No extra worktrees.</p>
                ) : (
                  shown.worktrees.map((w) => <WorktreeRow key={w.path} tree={w} />)
                )}
              </TreeSection>
              </div>
            </div>
          </div>
          </TreeViewportContext.Provider>
        </TreeDragContext.Provider>
      </OpenStateContext.Provider>
    </CallbackContext.Provider>
  );
});

function TreeFilter({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'Escape' || value === '') return;
    e.preventDefault();
    e.stopPropagation();
    e.nativeEvent.stopImmediatePropagation();
    onChange('');
  };
  return (
    <div className="tree-filter">
      <SearchIcon size={12} />
      <input
        type="text"
        value={value}
        placeholder="Filter branches, tags, hashes"
        aria-label="Filter the repository tree"
        spellCheck={false}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onKeyDown}
      />
      {value !== '' && (
        <button type="button" className="clear" aria-label="Clear the filter" onClick={() => onChange('')}>
          ×
        </button>
      )}
    </div>
  );
}

interface SectionProps {
  title: string;
  icon: ReactNode;
  count: number;
  defaultOpen?: boolean;
  filtering: boolean;
  aside?: ReactNode;
  children: ReactNode;
}

function TreeSection({ title, icon, count, defaultOpen = false, filtering, aside, children }: SectionProps) {
  const [remembered, setRemembered] = useState(defaultOpen);
  const open = filtering || remembered;
  return (
    <section className={open ? 'tree-section open' : 'tree-section'} aria-label={title}>
      <button type="button" className="section-head" aria-expanded={open} onClick={() => setRemembered(!open)}>
        <ChevronIcon size={13} open={open} />
        {icon}
        <span className="title">{title}</span>
        <span className="num">{count}</span>
      </button>
      {aside && <div className="section-aside">{aside}</div>}
      {open && <div className="section-body">{children}</div>}
    </section>
  );
}

interface GroupProps {
  groupKey: string;
  label: string;
  count: number;
  hint?: string;
  aside?: ReactNode;
  children: () => ReactNode;
}

/** A group of rows; its rows are built only while it is open. */
function TreeGroup({ groupKey, label, count, hint, aside, children }: GroupProps) {
  const { isOpen, toggle } = useOpenState();
  const open = isOpen(groupKey);
  return (
    <div className={open ? 'tree-group open' : 'tree-group'}>
      <button type="button" className="group-label" title={hint} aria-expanded={open} onClick={() => toggle(groupKey)}>
        <ChevronIcon size={11} open={open} />
        <span className="label">{label}</span>
        {aside}
        <span className="num">{count}</span>
      </button>
      {open && children()}
    </div>
  );
}

function GroupingSwitch({ grouping, onGrouping }: { grouping: string; onGrouping: (g: 'stack' | 'category') => void }) {
  return (
    <div className="grouping" role="group" aria-label="Group branches by">
      <button
        type="button"
        className={grouping !== 'category' ? 'on' : undefined}
        title="Trunk, what is in flight, what has finished — where a branch is in the work"
        onClick={() => onGrouping('stack')}
      >
        Stack
      </button>
      <button
        type="button"
        className={grouping === 'category' ? 'on' : undefined}
        title="Feature, Fix, Docs — what kind of branch it is, from its name"
        onClick={() => onGrouping('category')}
      >
        Category
      </button>
    </div>
  );
}

interface LocalProps extends RepositoryTreeProps {
  branches: BranchDto[];
  filtering: boolean;
}

function SquashedAside({ roots }: { roots: BranchDto[] }) {
  const n = roots.filter((b) => b.state === 'squashed').length;
  if (n === 0) return null;
  return (
    <span className="tag squashed-count" title="Found by matching the change, not the history">
      {n} squashed
    </span>
  );
}

function LocalSection({ branches, filtering, grouping, onGrouping, tracking, selected, head }: LocalProps) {
  const { isOpen, toggle } = useOpenState();
  const shape = useMemo(() => stackShape(branches), [branches]);
  const rowProps = { tracking, selected, head };
  const parts = useMemo(() => {
    const finishedRoots = branches.filter((b) => !b.isTrunk && b.parent === null && isFinished(b));
    const liveRoots = branches.filter((b) => !b.isTrunk && b.parent === null && !isFinished(b));
    return { finishedRoots, liveRoots, trunk: branches.find((b) => b.isTrunk) };
  }, [branches]);
  const { finishedRoots, liveRoots, trunk } = parts;
  const categories = useMemo(
    () => (grouping === 'category' ? groupByCategory(branches.filter((b) => !isFinished(b)), (b) => b.name, (b) => b.isTrunk) : []),
    [branches, grouping],
  );
  const liveRows = useMemo(() => (grouping === 'category' ? [] : stackRows(liveRoots, shape, isOpen)), [grouping, liveRoots, shape, isOpen]);
  let body: ReactNode;
  if (grouping === 'category') {
    body = (
      <>
        {categories.map((g) => (
          <TreeGroup key={g.category.id} groupKey={`cat:${g.category.id}`} label={g.category.label} count={g.items.length}>
            {() => (
              <Rows
                items={g.items}
                keyOf={branchKey}
                render={(b) => <BranchRow branch={b} depth={0} label={categoryLabel(b.name, g.category)} {...rowProps} />}
              />
            )}
          </TreeGroup>
        ))}
        <TreeGroup groupKey="group:landed" label="Finished" count={finishedRoots.length} aside={<SquashedAside roots={finishedRoots} />}>
          {() =>
            finishedRoots.length === 0 ? (
              <p className="tree-note">Nothing finished yet.</p>
            ) : (
              <Rows
                items={finishedRoots}
                keyOf={branchKey}
                render={(b) => <BranchRow branch={b} depth={0} label={categoryLabel(b.name, branchCategory(b.name, b.isTrunk))} {...rowProps} />}
              />
            )
          }
        </TreeGroup>
      </>
    );
  } else {
    body = (
      <>
        <div className="group-label plain">Trunk</div>
        {trunk && <BranchRow branch={trunk} depth={0} {...rowProps} />}
        <TreeGroup groupKey="group:live" label="In flight" count={liveRoots.length}>
          {() =>
            liveRoots.length === 0 ? (
              <p className="tree-note">Nothing in flight.</p>
            ) : (
              <Rows
                items={liveRows}
                keyOf={stackRowKey}
                render={(r) => (
                  <BranchRow
                    branch={r.branch}
                    depth={r.depth}
                    {...rowProps}
                    twisty={
                      r.kids > 0
                        ? { open: r.open, hidden: shape.hidden.get(r.branch.name) ?? 0, onToggle: () => toggle(`branch:${r.branch.name}`) }
                        : undefined
                    }
                  />
                )}
              />
            )
          }
        </TreeGroup>
        {finishedRoots.length > 0 && (
          <TreeGroup groupKey="group:landed" label="Finished" count={finishedRoots.length} aside={<SquashedAside roots={finishedRoots} />}>
            {() => <Rows items={finishedRoots} keyOf={branchKey} render={(b) => <BranchRow branch={b} depth={0} {...rowProps} />} />}
          </TreeGroup>
        )}
      </>
    );
  }
  return (
    <TreeSection
      title="Local"
      icon={<BranchIcon size={13} />}
      count={branches.length}
      defaultOpen
      filtering={filtering}
      aside={<GroupingSwitch grouping={grouping} onGrouping={onGrouping} />}
    >
      {body}
    </TreeSection>
  );
}

interface RowCommon {
  tracking: ReadonlyMap<string, TrackedDto>;
  selected: string | null;
  head: string | null;
}

interface Twisty {
  open: boolean;
  hidden: number;
  onToggle: () => void;
}

interface BranchRowProps extends RowCommon {
  branch: BranchDto;
  depth: number;
  label?: string;
  twisty?: Twisty;
}

function BranchRow({ branch, depth, label, twisty, tracking, selected, head }: BranchRowProps) {
  return (
    <BranchRowView
      branch={branch}
      depth={depth}
      label={label}
      twistyOpen={twisty?.open ?? null}
      hidden={twisty?.hidden ?? 0}
      onToggle={twisty?.onToggle}
      tracked={tracking.get(branch.name) ?? null}
      isSelected={selected === branch.name}
      isHead={head === branch.name}
    />
  );
}

interface BranchRowViewProps {
  branch: BranchDto;
  depth: number;
  label?: string;
  /** null without stacked branches */
  twistyOpen: boolean | null;
  hidden: number;
  onToggle?: () => void;
  tracked: TrackedDto | null;
  isSelected: boolean;
  isHead: boolean;
}

const indent = (depth: number) => ({ paddingLeft: `calc(1.55rem + ${depth} * 0.85rem)` });

const BranchRowView = memo(function BranchRowView({ branch: b, depth, label, twistyOpen, hidden, onToggle, tracked, isSelected, isHead }: BranchRowViewProps) {
  const cb = useCallbacks();
  const drag = useContext(TreeDragContext);
  const look = useDragLook(b.name);
  const name = b.name;
  const target: MenuTarget = { kind: 'branch', name };
  const rowClass = ['branch-row', isSelected && 'selected', look.dragging && 'dragging', look.target && 'drop-target'].filter(Boolean).join(' ');
  const buttonClass = ['branch', b.isTrunk && 'trunk', isFinished(b) && 'landed', isHead && 'head'].filter(Boolean).join(' ');
  const dragProps = drag.enabled
    ? {
        draggable: true,
        onDragStart: (e: DragEvent) => {
          e.dataTransfer.setData('text/plain', name);
          e.dataTransfer.effectAllowed = 'move';
          drag.set(name, null);
        },
        onDragOver: (e: DragEvent) => {
          if (drag.dragged === null || drag.dragged === name) return;
          e.preventDefault();
          e.dataTransfer.dropEffect = 'move';
          drag.set(drag.dragged, name);
        },
        onDragLeave: () => {
          if (drag.over === name) drag.set(drag.dragged, null);
        },
        onDrop: (e: DragEvent) => {
          const dragged = drag.dragged;
          if (dragged === null || dragged === name) return;
          e.preventDefault();
          drag.set(null, null);
          cb.current.onDropBranch?.(dragged, name);
        },
        onDragEnd: () => drag.set(null, null),
      }
    : {};
  return (
    <div
      className={rowClass}
      style={indent(depth)}
      onContextMenu={(e: MouseEvent) => cb.current.onMenu?.(e, target)}
      onKeyDown={menuKeyDown(cb.current.onMenu ? (e, t) => cb.current.onMenu?.(e, t) : undefined, () => target)}
      {...dragProps}
    >
      {twistyOpen === null ? (
        <span className="twisty gap" />
      ) : (
        <button
          type="button"
          className="twisty"
          aria-expanded={twistyOpen}
          aria-label={`${twistyOpen ? 'Collapse' : 'Expand'} the ${hidden} branches stacked on ${name}`}
          title={twistyOpen ? `Collapse ${name}` : `${hidden} stacked on ${name}`}
          onClick={onToggle}
        >
          <ChevronIcon size={12} open={twistyOpen} />
        </button>
      )}
      <button type="button" className={buttonClass} title={name} aria-current={isSelected ? 'true' : undefined} onClick={() => cb.current.onSelect(name)}>
        {isHead ? <CheckIcon size={13} /> : <BranchIcon size={13} />}
        <span className="name">{label ?? name}</span>
        {twistyOpen === false && (
          <span className="stacked" title={`${hidden} stacked on this`}>
            +{hidden}
          </span>
        )}
        {!b.isTrunk && b.state === 'current' && <span className="count">{b.commitsAhead}</span>}
        <SyncBadge tracking={tracked} branch={name} />
        {b.state === 'needs-restack' && <span className="flag">needs restack</span>}
        {b.state === 'squashed' && <span className="flag squashed">squashed</span>}
      </button>
      {!isHead && (
        <button type="button" className="checkout" title={`Check out ${name}`} aria-label={`Check out ${name}`} onClick={() => cb.current.onCheckout(name)}>
          ↪
        </button>
      )}
    </div>
  );
});

function RemotesSection({
  remotes,
  branches,
  selected,
  filtering,
}: {
  remotes: RemoteDto[];
  branches: RemoteBranchDto[];
  selected: string | null;
  filtering: boolean;
}) {
  const listed = branches.filter((b) => !b.isHead);
  const known = new Set(remotes.map((r) => r.name));
  const orphaned = listed.filter((b) => !known.has(b.remote));
  return (
    <TreeSection title="Remotes" icon={<CloudIcon size={13} />} count={listed.length} filtering={filtering}>
      {remotes.length === 0 ? (
        <p className="tree-note">No remotes. This repository is local only.</p>
      ) : (
        remotes.map((r) => {
          const mine = listed.filter((b) => b.remote === r.name);
          return (
            <TreeGroup key={r.name} groupKey={`group:remote:${r.name}`} label={r.name} hint={r.url} count={mine.length}>
              {() =>
                mine.length === 0 ? (
                  <p className="tree-note">Nothing fetched yet.</p>
                ) : (
                  <Rows items={mine} keyOf={remoteKey} render={(b) => <RemoteBranchRow branch={b} isSelected={selected === b.full} />} />
                )
              }
            </TreeGroup>
          );
        })
      )}
      {orphaned.length > 0 && (
        <TreeGroup groupKey="group:orphaned" label="Orphaned" hint="These refs were fetched by a remote that is no longer configured" count={orphaned.length}>
          {() => <Rows items={orphaned} keyOf={remoteKey} render={(b) => <RemoteBranchRow branch={b} isSelected={selected === b.full} />} />}
        </TreeGroup>
      )}
    </TreeSection>
  );
}

const LANDED_TIPS: Record<string, string> = {
  squashed: 'Squash-merged: the trunk holds this whole change as one commit, which shares no history with it. Safe to delete.',
  merged: 'The trunk contains these commits. Safe to delete.',
};

const RemoteBranchRow = memo(function RemoteBranchRow({ branch: b, isSelected }: { branch: RemoteBranchDto; isSelected: boolean }) {
  const cb = useCallbacks();
  const target: MenuTarget = { kind: 'remote-branch', branch: b };
  const landed = b.landed !== 'no';
  return (
    <div
      className={isSelected ? 'branch-row selected' : 'branch-row'}
      style={indent(0)}
      onContextMenu={(e) => cb.current.onMenu?.(e, target)}
      onKeyDown={menuKeyDown(cb.current.onMenu ? (e, t) => cb.current.onMenu?.(e, t) : undefined, () => target)}
    >
      <span className="twisty gap" />
      <button
        type="button"
        className={b.hasLocal ? 'branch remote-branch' : 'branch remote-branch remote-only'}
        title={b.full}
        aria-current={isSelected ? 'true' : undefined}
        onClick={() => cb.current.onSelect(b.full)}
      >
        <BranchIcon size={13} />
        <span className="name">{b.name}</span>
        {landed && (
          <span className="tag landed" title={LANDED_TIPS[b.landed] ?? LANDED_TIPS.merged}>
            {b.landed === 'squashed' ? 'squashed' : 'merged'}
          </span>
        )}
      </button>
      {!b.hasLocal && !landed && (
        <button
          type="button"
          className="checkout"
          title={`Check out ${b.full} as a local branch tracking it`}
          aria-label={`Check out ${b.full}`}
          onClick={() => cb.current.onTrack(b.remote, b.name)}
        >
          ↪
        </button>
      )}
    </div>
  );
});

interface PlainRowProps {
  icon: ReactNode;
  label: string;
  title: string;
  extraClass?: string;
  flags?: string[];
  disabled?: boolean;
  onClick: () => void;
  target: MenuTarget;
  after?: ReactNode;
}

function PlainRow({ icon, label, title, extraClass, flags = [], disabled, onClick, target, after }: PlainRowProps) {
  const cb = useCallbacks();
  return (
    <div
      className="branch-row"
      style={indent(0)}
      onContextMenu={(e) => cb.current.onMenu?.(e, target)}
      onKeyDown={menuKeyDown(cb.current.onMenu ? (e, t) => cb.current.onMenu?.(e, t) : undefined, () => target)}
    >
      <span className="twisty gap" />
      <button type="button" className={extraClass ? `branch ${extraClass}` : 'branch'} title={title} disabled={disabled} onClick={onClick}>
        {icon}
        <span className="name">{label}</span>
        {flags.map((f) => (
          <span key={f} className="flag">
            {f}
          </span>
        ))}
      </button>
      {after}
    </div>
  );
}

const TagRow = memo(function TagRow({ tag }: { tag: TagDto }) {
  const cb = useCallbacks();
  const title = tag.message ?? (tag.annotated ? tag.name : `${tag.name} — lightweight`);
  return (
    <PlainRow
      icon={<TagIcon size={13} />}
      label={tag.name}
      title={title}
      extraClass="tag-row"
      flags={tag.annotated ? [] : ['light']}
      onClick={() => cb.current.onSelectCommit(tag.target)}
      target={{ kind: 'tag', tag }}
    />
  );
});

function StashRow({ stash }: { stash: StashDto }) {
  const cb = useCallbacks();
  return (
    <PlainRow
      icon={<StashIcon size={13} />}
      label={stash.message}
      title={`Restore: ${stash.message}`}
      onClick={() => cb.current.onPopStash(stash.index)}
      target={{ kind: 'stash', index: stash.index, message: stash.message }}
    />
  );
}

/** Both the recorded and the checked-out commit are known and they differ. */
export const submoduleMoved = (s: SubmoduleDto): boolean => s.recorded !== null && s.checkedOut !== null && s.recorded !== s.checkedOut;

function SubmoduleRow({ submodule: s }: { submodule: SubmoduleDto }) {
  const cb = useCallbacks();
  const moved = submoduleMoved(s);
  const flag = !s.initialised ? 'not initialised' : moved ? 'out of step' : s.modified ? 'modified' : null;
  const update =
    !s.initialised || moved ? (
      <button
        type="button"
        className="checkout"
        aria-label={`Update ${s.path}`}
        title={
          s.initialised
            ? `Check ${s.path} out at the commit this repository records`
            : `Clone ${s.path} and check out the commit this repository records`
        }
        onClick={() => cb.current.onUpdateSubmodule(s.name)}
      >
        ↧
      </button>
    ) : undefined;
  return (
    <PlainRow
      icon={<SubmoduleIcon size={13} />}
      label={s.path}
      title={s.url ? `${s.path}\n${s.url}` : s.path}
      flags={flag ? [flag] : []}
      disabled={s.recorded === null}
      onClick={() => s.recorded !== null && cb.current.onSelectCommit(s.recorded)}
      target={{ kind: 'submodule', submodule: s }}
      after={update}
    />
  );
}

function WorktreeRow({ tree }: { tree: WorktreeDto }) {
  const cb = useCallbacks();
  return (
    <PlainRow
      icon={<WorktreeIcon size={13} />}
      label={tree.branch ?? tree.name}
      title={tree.path}
      flags={tree.missing ? ['missing'] : []}
      onClick={() => cb.current.onOpenWorktree(tree.path)}
      target={{ kind: 'worktree', tree }}
    />
  );
}
