import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { deferred, fakeApi, repoInfo, settle, type Handler } from '../../test/fakeApi';
import { AppController } from '../../state/app';
import { buildActions } from '../../state/actions';
import { Session } from '../../state/session';
import type { CommentDto, DiscussionDto, PullDto, RemoteDto } from '../../generated/commands';
import { MarkdownText, parseBlocks, parseInline } from './markdown';
import { PullRequestsPanel, type PullRequestsPanelProps } from './PullRequestsPanel';
import { ReviewView } from './ReviewView';
import { PullsRegion } from './PullsRegion';
import { groupByFile, openRequestPage, pullsOnRepoChange, reviewStateClass } from './pulls';
import { memoryStorage } from '../../test/memoryStorage';

const pull = (number: number, extra: Partial<PullDto> = {}): PullDto => ({
  number, title: `Request ${number}`, author: 'ada', source: `feature-${number}`, target: 'main', draft: false,
  url: `https://git.example.com/o/r/pull/${number}`, comments: 0, ...extra,
});
const remote = (changeRequest: string): RemoteDto => ({ name: 'origin', url: 'https://x/o/r.git', kind: 'github', changeRequest, webUrl: null });
const comment = (author: string, body: string, extra: Partial<CommentDto> = {}): CommentDto => ({
  author, body, created: '2026-01-01T00:00:00Z', path: null, line: null, context: null, outdated: false, ...extra,
});

describe('markdown subset', () => {
  it.each<[string, string, unknown]>([
    ['bold inside a sentence', 'a **big** deal', [{ kind: 'text', text: 'a ' }, { kind: 'bold', text: 'big' }, { kind: 'text', text: ' deal' }]],
    ['two code spans', 'use `a` or `b`', [{ kind: 'text', text: 'use ' }, { kind: 'code', text: 'a' }, { kind: 'text', text: ' or ' }, { kind: 'code', text: 'b' }]],
    ['a link', 'see [docs](https://x.example/d)', [{ kind: 'text', text: 'see ' }, { kind: 'link', text: 'docs', target: 'https://x.example/d' }]],
    ['a link target with a space', '[docs](a b)', [{ kind: 'text', text: '[docs](a b)' }]],
    ['an image form', '![shot](s.png)', [{ kind: 'text', text: '!' }, { kind: 'link', text: 'shot', target: 's.png' }]],
    ['nothing nests', '**`x`** `**y**`', [{ kind: 'bold', text: '`x`' }, { kind: 'text', text: ' ' }, { kind: 'code', text: '**y**' }]],
    ['single stars and underscores stay', '*a* _b_ ~~c~~', [{ kind: 'text', text: '*a* _b_ ~~c~~' }]],
  ])('inline: %s', (_, text, expected) => expect(parseInline(text)).toEqual(expected));

  it.each<[string, string, unknown]>([
    ['CR LF lines join one paragraph', 'one\r\ntwo', [{ kind: 'paragraph', text: 'one\ntwo' }]],
    ['blank lines split paragraphs', 'one\n  \ntwo', [{ kind: 'paragraph', text: 'one' }, { kind: 'paragraph', text: 'two' }]],
    ['a fence with a language', 'x\n```ts\nconst a = 1;\n\n```\ny', [
      { kind: 'paragraph', text: 'x' }, { kind: 'code', language: 'ts', text: 'const a = 1;\n' }, { kind: 'paragraph', text: 'y' }]],
    ['an unclosed fence takes the rest', '```\na\n> b\n', [{ kind: 'code', language: '', text: 'a\n> b\n' }]],
    ['not fences', '``` js\n````\n', [{ kind: 'paragraph', text: '``` js\n````' }]],
    ['quotes, one block per line', '> a\n> b\n>c', [{ kind: 'quote', text: 'a' }, { kind: 'quote', text: 'b' }, { kind: 'paragraph', text: '>c' }]],
    ['a heading stays text', '# Title', [{ kind: 'paragraph', text: '# Title' }]],
  ])('blocks: %s', (_, text, expected) => expect(parseBlocks(text)).toEqual(expected));

  it('draws HTML as its characters and links as inert text', () => {
    const { container } = render(<MarkdownText text={'<img src=x onerror="alert(1)"> **b**\n\n> [here](javascript:alert`1`)\n```\n<b>x</b>\n```'} />);
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('a')).toBeNull();
    expect(container.querySelector('.md p')?.textContent).toBe('<img src=x onerror="alert(1)"> b');
    const link = container.querySelector('.md-quote .md-link') as HTMLElement;
    expect([link.textContent, link.title]).toEqual(['here', 'javascript:alert`1`']);
    expect(container.querySelector('.md-code')?.textContent).toBe('<b>x</b>');
  });
});

describe('review helpers', () => {
  it.each([
    ['approved', 'review-state approved'],
    ['changes requested', 'review-state changes-requested'],
    ['commented', 'review-state commented'],
    ['dismissed', 'review-state other'],
    ['x" onclick="y', 'review-state other'],
    ['approved panel', 'review-state other'],
  ])('the state %j has the badge class %j', (state, cls) => expect(reviewStateClass(state)).toBe(cls));

  it('groups code comments by file in order of first appearance, path-less ones under "elsewhere"', () => {
    const groups = groupByFile([
      comment('a', '1', { path: 'src/b.ts' }),
      comment('b', '2'),
      comment('c', '3', { path: 'src/a.ts' }),
      comment('d', '4', { path: 'src/b.ts' }),
      comment('e', '5', { path: 'elsewhere' }),
    ]);
    expect(groups.map((g) => [g.label, g.comments.map((c) => c.body).join('')])).toEqual([
      ['src/b.ts', '14'], ['elsewhere', '2'], ['src/a.ts', '3'], ['elsewhere', '5'],
    ]);
  });

  it('opens a page, or shows its address when the desktop cannot', async () => {
    const push = vi.fn();
    const c = { push } as unknown as AppController;
    const open = vi.fn(async (url: string) => {
      if (url.includes('bad')) throw 'no handler';
    });
    await openRequestPage(c, 'https://x/good', open);
    await openRequestPage(c, 'https://x/bad', open);
    expect(push.mock.calls).toEqual([['info', 'https://x/bad']]);
  });

  it.each<[string | null, string | null, boolean]>([
    ['/a/', '/b/', true],
    ['/a/', null, true],
    ['/a/', '/a/', false],
    [null, '/a/', false],
  ])('moving from %j to %j clears the open request: %s', (from, to, clears) => {
    const rec = (p: string | null) => (p ? repoInfo(p) : null);
    expect(pullsOnRepoChange({ repo: rec(from) }, { repo: rec(to), openPull: pull(1) })).toEqual(clears ? { openPull: null } : {});
  });
});

describe('request list', () => {
  function panel(over: Partial<PullRequestsPanelProps> = {}) {
    const props: PullRequestsPanelProps = {
      pulls: [], remote: remote('pull request'), localBranches: [], error: null, busy: false,
      onOpen: vi.fn(), onCheckout: vi.fn(), onReview: vi.fn(), onRefresh: vi.fn(), ...over,
    };
    render(<PullRequestsPanel {...props} />);
    return props;
  }

  it.each<[string, RemoteDto | null, PullDto[], string | null, string, string]>([
    ['GitLab, two requests', remote('merge request'), [pull(1), pull(2)], null, 'Open merge requests2', ''],
    ['one request', remote('pull request'), [pull(1)], null, 'Open pull request1', ''],
    ['no remote', null, [], null, 'Open change requests0', 'No open change requests'],
    ['a failed read', remote('change'), [], 'no forge for this remote', 'Open changes0', 'Could not read changes'],
  ])('%s', (_, r, pulls, error, head, empty) => {
    panel({ remote: r, pulls, error });
    expect(document.querySelector('.panel-head')?.textContent).toBe(head);
    if (empty) expect(screen.getByText(empty)).toBeTruthy();
    if (error) expect(screen.getByText(error)).toBeTruthy();
  });

  it('shows each request with its branches, comments and actions', () => {
    const props = panel({
      pulls: [pull(7, { draft: true, comments: 1 }), pull(9, { comments: 0 }), pull(11, { comments: 3 })],
      localBranches: ['feature-7', 'main'],
    });
    const rows = [...document.querySelectorAll('.pull')];
    expect(rows.map((r) => r.querySelector('.pull-meta')?.textContent)).toEqual([
      'adafeature-7 → main1 comment', 'adafeature-9 → main', 'adafeature-11 → main3 comments',
    ]);
    expect(rows[0].querySelector('.pull-draft')?.textContent).toBe('draft');
    expect(rows[1].querySelector('.pull-draft')).toBeNull();
    expect(rows[1].querySelector('.pull-hint')?.textContent).toBe('fetch to get feature-9');
    fireEvent.click(screen.getByRole('button', { name: 'Check out' }));
    expect(props.onCheckout).toHaveBeenCalledWith('feature-7');
    fireEvent.click(screen.getAllByRole('button', { name: 'Open on the web' })[2]);
    expect(props.onOpen).toHaveBeenCalledWith('https://git.example.com/o/r/pull/11');
    fireEvent.click(screen.getAllByRole('button', { name: 'Review' })[1]);
    expect(props.onReview).toHaveBeenCalledWith(pull(9));
  });

  it('disables Refresh and Check out while busy', () => {
    panel({ pulls: [pull(1)], localBranches: ['feature-1'], busy: true });
    expect((screen.getByRole('button', { name: 'Refresh' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Check out' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Review' }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('review view', () => {
  const discussion = (d: Partial<DiscussionDto>): DiscussionDto => ({ reviews: [], comments: [], conversation: [], ...d });

  it('shows verdicts, code comments by file and the conversation', async () => {
    const f = fakeApi({
      pull_discussion: () =>
        discussion({
          reviews: [
            { author: 'bo', state: 'changes requested', body: 'Needs **tests**', submitted: '' },
            { author: 'cy', state: 'approved', body: '', submitted: '' },
          ],
          comments: [
            comment('bo', 'why?', { path: 'src/a.ts', line: 12, context: '@@ -1 +1 @@\n-a\n+b', outdated: true }),
            comment('cy', 'general'),
          ],
          conversation: [comment('dee', 'Thanks <script>')],
        }),
    });
    render(<ReviewView repoPath="/r/" pull={pull(4)} onBack={vi.fn()} onOpenWeb={vi.fn()} api={f.api} />);
    await screen.findByText('Verdicts');
    expect(f.calls).toEqual([['pull_discussion', { path: '/r/', number: 4 }]]);
    expect([...document.querySelectorAll('.group-label')].map((g) => g.textContent)).toEqual(['Verdicts', 'On the code 2', 'Conversation 1']);
    expect([...document.querySelectorAll('.review-state')].map((b) => [b.className, b.textContent])).toEqual([
      ['review-state changes-requested', 'changes requested'], ['review-state approved', 'approved'],
    ]);
    expect([...document.querySelectorAll('.review-file-head')].map((h) => h.textContent)).toEqual(['src/a.ts', 'elsewhere']);
    const inline = document.querySelector('.review-row.inline') as HTMLElement;
    expect(inline.querySelector('.review-line')?.textContent).toBe('line 12');
    expect(inline.querySelector('.review-outdated')?.textContent).toBe('outdated');
    expect(inline.querySelector('.review-context')?.textContent).toBe('@@ -1 +1 @@\n-a\n+b');
    expect(screen.getByText('Thanks <script>')).toBeTruthy();
    expect(document.querySelector('script')).toBeNull();
  });

  it.each<[string, Handler, string]>([
    ['only conversation', () => discussion({ conversation: [comment('a', 'hi')] }), 'hi'],
    ['nothing at all', () => discussion({}), 'Nobody has said anything yet'],
    ['a failed read', () => { throw 'the host answered 404'; }, 'Could not read the review'],
  ])('%s', async (_, handler, text) => {
    const f = fakeApi({ pull_discussion: handler });
    render(<ReviewView repoPath="/r/" pull={pull(4)} onBack={vi.fn()} onOpenWeb={vi.fn()} api={f.api} />);
    expect(screen.getByText('Reading…')).toBeTruthy();
    expect(await screen.findByText(text)).toBeTruthy();
    if (text === 'hi') expect([...document.querySelectorAll('.group-label')].map((g) => g.textContent)).toEqual(['Conversation 1']);
  });

  it('drops the answer of a superseded request', async () => {
    const answers = new Map<number, ReturnType<typeof deferred>>();
    const f = fakeApi({
      pull_discussion: (a) => {
        const d = deferred();
        answers.set(Number(a.number), d);
        return d.promise;
      },
    });
    const { rerender } = render(<ReviewView repoPath="/r/" pull={pull(1)} onBack={vi.fn()} onOpenWeb={vi.fn()} api={f.api} />);
    rerender(<ReviewView repoPath="/r/" pull={pull(2)} onBack={vi.fn()} onOpenWeb={vi.fn()} api={f.api} />);
    await act(async () => answers.get(1)?.resolve(discussion({ conversation: [comment('a', 'about one')] })));
    expect(screen.queryByText('about one')).toBeNull();
    await act(async () => answers.get(2)?.resolve(discussion({ conversation: [comment('a', 'about two')] })));
    expect(screen.getByText('about two')).toBeTruthy();
  });
});

describe('pulls mode in the App', () => {
  async function setup(overrides: Record<string, Handler> = {}) {
    const f = fakeApi({
      remotes: () => [remote('pull request')],
      stacks: () => ({ trunk: 'main', branches: [{ name: 'feature-1' }, { name: 'main' }] }),
      pull_requests: (a) => (String(a.path) === '/one/' ? [pull(1), pull(2)] : [pull(5, { title: 'Other repository request' })]),
      pull_discussion: (a) => ({ reviews: [], comments: [], conversation: [comment('bo', `said in ${a.path} #${a.number}`)] }),
      ...overrides,
    });
    const session = new Session(f.api, memoryStorage());
    await session.load();
    const toasts: [string, string][] = [];
    const c = new AppController({ api: f.api, session, push: (k, t) => toasts.push([k, t]), root: document.createElement('html') });
    await c.openInTab('/one/');
    await c.openInTab('/two/');
    await c.switchTab(0);
    const view = render(<Region c={c} />);
    return { f, c, toasts, view };
  }

  function Region({ c }: { c: AppController }) {
    const s = useStore(c);
    const [actions] = useState(() => buildActions(c));
    return <PullsRegion state={s} controller={c} actions={actions} />;
  }

  it('reviews a request, goes back to the same list without a new read, and forgets it on another repository', async () => {
    const { f, c } = await setup();
    act(() => c.setMode('pulls'));
    await screen.findByText('Request 2');
    const reads = f.count('pull_requests');
    fireEvent.click(screen.getAllByRole('button', { name: 'Review' })[1]);
    expect(await screen.findByText('said in /one/ #2')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '← All requests' }));
    expect(screen.getByText('Request 1')).toBeTruthy();
    expect(f.count('pull_requests')).toBe(reads);

    fireEvent.click(screen.getAllByRole('button', { name: 'Review' })[0]);
    await screen.findByText('said in /one/ #1');
    await act(async () => c.switchTab(1));
    await settle();
    expect(c.getState().openPull).toBeNull();
    expect(await screen.findByText('Other repository request')).toBeTruthy();
    expect(f.calls.filter((x) => x[0] === 'pull_discussion' && x[1].path === '/two/')).toEqual([]);
  });

  it('checks out the source branch of a request', async () => {
    const { f, c, toasts } = await setup({ checkout: () => ({ blocked: [] }) });
    act(() => c.setMode('pulls'));
    fireEvent.click(await screen.findByRole('button', { name: 'Check out' }));
    await waitFor(() => expect(toasts).toContainEqual(['success', 'On feature-1']));
    expect(f.calls.find((x) => x[0] === 'checkout')?.[1]).toEqual({ path: '/one/', branch: 'feature-1' });
  });
});

import { useState, useSyncExternalStore } from 'react';
function useStore(c: AppController) {
  return useSyncExternalStore(c.subscribe, c.getState, c.getState);
}
