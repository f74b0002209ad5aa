// One request's discussion: verdicts, comments on the code by file, and the
// conversation, read from the forge each time the view shows.
import { useEffect, useRef, useState } from 'react';
import type { DiscussionDto, PullDto } from '../../generated/commands';
import { api as shellApi, type Api } from '../../api';
import { errorText } from '../../shell';
import { EmptyState } from '../../ui/primitives';
import { MarkdownText } from './markdown';
import { groupByFile, reviewStateClass } from './pulls';

export interface ReviewViewProps {
  repoPath: string;
  pull: PullDto;
  onBack: () => void;
  onOpenWeb: (url: string) => void;
  api?: Api;
}

export function ReviewView({ repoPath, pull, onBack, onOpenWeb, api = shellApi }: ReviewViewProps) {
  const [discussion, setDiscussion] = useState<DiscussionDto | null>(null);
  const [error, setError] = useState<string | null>(null);
  const reads = useRef(0);
  const number = pull.number;

  useEffect(() => {
    const mine = ++reads.current;
    setDiscussion(null);
    setError(null);
    api.pull_discussion({ path: repoPath, number }).then(
      (d) => mine === reads.current && setDiscussion(d),
      (e) => mine === reads.current && setError(errorText(e)),
    );
    return () => {
      // An answer arriving after the view closed is dropped.
      reads.current++;
    };
  }, [api, repoPath, number]);

  let body;
  if (error !== null) body = <EmptyState title="Could not read the review" body={error} centred />;
  else if (!discussion) body = <EmptyState title="Reading…" centred />;
  else if (discussion.reviews.length + discussion.comments.length + discussion.conversation.length === 0)
    body = <EmptyState title="Nobody has said anything yet" centred />;
  else
    body = (
      <>
        {discussion.reviews.length > 0 && (
          <section>
            <div className="group-label plain">Verdicts</div>
            {discussion.reviews.map((r, i) => (
              <div key={i} className="review-row">
                <div className="review-head">
                  <span className="review-author">{r.author}</span>
                  <span className={reviewStateClass(r.state)}>{r.state}</span>
                </div>
                {r.body !== '' && (
                  <div className="review-body">
                    <MarkdownText text={r.body} />
                  </div>
                )}
              </div>
            ))}
          </section>
        )}
        {discussion.comments.length > 0 && (
          <section>
            <div className="group-label plain">
              On the code <span className="num">{discussion.comments.length}</span>
            </div>
            {groupByFile(discussion.comments).map((g) => (
              <div key={g.path ?? '\0'} className="review-file">
                <div className="review-file-head start-cut mono">
                  <bdi dir="ltr">{g.label}</bdi>
                </div>
                {g.comments.map((c, i) => (
                  <div key={i} className="review-row inline">
                    <div className="review-head">
                      <span className="review-author">{c.author}</span>
                      {c.line !== null && <span className="review-line">line {c.line}</span>}
                      {c.outdated && <span className="review-outdated">outdated</span>}
                    </div>
                    {c.context !== null && <pre className="review-context">{c.context}</pre>}
                    <div className="review-body">
                      <MarkdownText text={c.body} />
                    </div>
                  </div>
                ))}
              </div>
            ))}
          </section>
        )}
        {discussion.conversation.length > 0 && (
          <section>
            <div className="group-label plain">
              Conversation <span className="num">{discussion.conversation.length}</span>
            </div>
            {discussion.conversation.map((c, i) => (
              <div key={i} className="review-row">
                <div className="review-head">
                  <span className="review-author">{c.author}</span>
                </div>
                <div className="review-body">
                  <MarkdownText text={c.body} />
                </div>
              </div>
            ))}
          </section>
        )}
      </>
    );

  return (
    <section className="panel review">
      <div className="panel-head">
        <button type="button" className="review-back" onClick={onBack}>
          ← All requests
        </button>
        <span className="num">#{pull.number}</span>
      </div>
      <div className="panel-scroll">
        <div className="review-title">
          <h2>{pull.title}</h2>
          <div className="pull-meta">
            <span>{pull.author}</span>
            <span className="pull-branches mono">
              {pull.source} → {pull.target}
            </span>
            <button type="button" className="link review-link" onClick={() => onOpenWeb(pull.url)}>
              Open on the web
            </button>
          </div>
        </div>
        {body}
      </div>
    </section>
  );
}
