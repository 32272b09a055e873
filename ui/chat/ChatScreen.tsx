// The chat screen: recent prompts, the domain and its policy, the
// conversation, Quick Create and the question box.
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { SupabaseClient } from '@supabase/supabase-js';

import { useAppState } from '../app/hooks';
import { isAdministrator } from '../app/routes';
import { appStore } from '../app/state';
import { toAppError } from '../bridge/errors';
import { EXPORT_KINDS } from '../catalogue/catalogue';
import { Button } from '../design';
import { server } from '../server/connection';
import type { UploadAttachment } from '../uploads/attachment';
import { UploadDialog } from '../uploads/UploadDialog';
import { chatActions, type ChatActions } from './actions';
import { canChooseDomain, canSend, continuationCandidate, domainInUse, type ChatAttachment } from './conversation';
import { cataloguePolicy, readDomainChoices, readDomainPolicy, type DomainChoices, type DomainPolicy } from './domains';
import { offeredCards, startQuickCreate } from './quick_create';
import { readRecentPrompts, type RecentPrompt } from './recent_prompts';
import { CHAT_HEADING, domainPicker, emptyChatText, NEW_CHAT_LABEL, statusLine } from './texts';
import { Composer } from './components/Composer';
import { DomainPicker, PolicyBanner } from './components/DomainBar';
import { MessageList } from './components/MessageList';
import { QuickCreateCards } from './components/QuickCreate';
import { RecentPromptsRail, type RecentPromptsState } from './components/RecentPromptsRail';
import './chat.css';

/** What the chat screen reads from the company server. */
export interface ChatReads {
  domainChoices(): Promise<DomainChoices>;
  policy(domainId: string): Promise<DomainPolicy | null>;
  recentPrompts(profileId: string): Promise<RecentPrompt[]>;
}

const client = (): SupabaseClient => server.supabase();

export const serverChatReads: ChatReads = {
  domainChoices: () => readDomainChoices(client()),
  policy: (domainId) => readDomainPolicy(client(), domainId),
  recentPrompts: (profileId) => readRecentPrompts(client(), profileId),
};

export interface ChatScreenProps {
  actions?: ChatActions;
  reads?: ChatReads;
  /** Opens the upload dialog; the screen's own dialog by default. */
  onAttach?: () => void;
  /** Opens an attached file in the preview panel. */
  onPreviewAttachment?: (attachment: ChatAttachment) => void;
}

/** An uploaded file as the chat sends it: its upload id, name, size and what was read for the AI. */
export function chatAttachmentOf(upload: UploadAttachment): ChatAttachment {
  return {
    uploadId: upload.uploadId,
    name: upload.fileName,
    sizeBytes: upload.sizeBytes,
    text: upload.extraction.text,
    images: upload.extraction.images,
    warnings: upload.extraction.warnings,
    stored: { mimeType: upload.mimeType, sha256: upload.sha256, storagePath: upload.storagePath },
  };
}

/** Runs `load` when `key` changes and keeps the answer of the newest run only. */
function useLoaded<T>(key: string | null, load: (key: string) => Promise<T>, initial: T): T {
  const [value, setValue] = useState<{ key: string | null; value: T }>({ key: null, value: initial });
  useEffect(() => {
    if (key === null) {
      setValue({ key: null, value: initial });
      return undefined;
    }
    let current = true;
    void load(key).then(
      (loaded) => current && setValue({ key, value: loaded }),
      () => current && setValue({ key, value: initial }),
    );
    return () => {
      current = false;
    };
    // `load` and `initial` are fixed for the screen's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return value.key === key ? value.value : initial;
}

export function ChatScreen({ actions = chatActions, reads = serverChatReads, onAttach, onPreviewAttachment }: ChatScreenProps) {
  const chat = useAppState((s) => s.chat);
  const profile = useAppState((s) => s.profile);
  const allowCopy = useAppState((s) => s.sessionSettings.allowCopy);
  const administrator = isAdministrator(profile?.role);
  const domainId = domainInUse({ profile, chat });

  const choices = useLoaded<DomainChoices | null>(administrator ? 'domains' : null, () => reads.domainChoices(), null);
  const policy = useLoaded<DomainPolicy | null>(domainId, (id) => reads.policy(id).catch(() => cataloguePolicy(id)), null);
  const [recent, setRecent] = useState<RecentPromptsState>({ kind: 'loading' });
  const [uploading, setUploading] = useState(false);

  // Today's usage for the domain in use when the screen opens; choosing
  // another domain reads it again by itself.
  useEffect(() => {
    if (profile && domainId !== null) void actions.refreshUsage();
  }, [profile?.id]);

  // The rail is read again whenever an answer has finished, as the question is then in the log.
  useEffect(() => {
    if (!profile || chat.streaming) return undefined;
    let current = true;
    reads.recentPrompts(profile.id).then(
      (prompts) => current && setRecent({ kind: 'loaded', prompts }),
      (failure) => current && setRecent({ kind: 'failed', message: toAppError(failure).message }),
    );
    return () => {
      current = false;
    };
  }, [profile?.id, chat.streaming]);

  const state = { profile, chat };
  const candidate = continuationCandidate(chat);
  const domainName = policy?.name ?? choices?.rows.find((row) => row.id === domainId)?.name ?? null;
  const exports = policy?.exports ?? EXPORT_KINDS;
  const cards = useMemo(() => offeredCards(exports, administrator), [exports, administrator]);
  const status = statusLine(chat);

  return (
    <div class="chat" data-screen="chat">
      <RecentPromptsRail state={recent} disabled={chat.streaming || !profile} onAskAgain={(text) => actions.reusePrompt(text)} />
      <section class="chat__main" aria-labelledby="chat-title">
        <header class="chat__header">
          <h1 id="chat-title" class="page-title">
            {CHAT_HEADING}
          </h1>
          {administrator && choices && (
            <DomainPicker
              picker={domainPicker(choices, chat)}
              value={chat.domainId}
              enabled={canChooseDomain(state)}
              onChoose={(id) => actions.chooseDomain(id)}
            />
          )}
          <Button data-testid="new-chat" disabled={chat.streaming} onClick={() => actions.newChat()}>
            {NEW_CHAT_LABEL}
          </Button>
        </header>
        <PolicyBanner policy={policy} />
        <MessageList
          turns={chat.turns}
          domainName={domainName}
          allowCopy={allowCopy}
          continueTurnId={candidate?.id ?? null}
          continueDisabled={chat.streaming}
          onContinue={() => void actions.continueAnswer()}
          empty={
            <>
              <p class="chat__empty-text">{emptyChatText(policy, administrator)}</p>
              <QuickCreateCards
                cards={cards}
                disabled={chat.streaming}
                onStart={(card, values) => void startQuickCreate(card, values, exports, { store: appStore, actions })}
              />
            </>
          }
        />
        <p class="visually-hidden" role="status" aria-live="polite" data-testid="chat-status">
          {status}
        </p>
        <Composer
          text={chat.composer}
          onText={(text) => actions.setComposer(text)}
          onSend={() => void actions.send(chat.composer, { fromComposer: true, fileRequest: chat.composerFileRequest })}
          onStop={() => actions.stop()}
          streaming={chat.streaming}
          canSend={canSend(state)}
          hint={chat.hint}
          mode={chat.mode}
          fileRequest={chat.composerFileRequest}
          attachments={chat.attachments}
          onRemoveAttachment={(id) => actions.removeAttachment(id)}
          onPreviewAttachment={onPreviewAttachment}
          onAttach={onAttach ?? (() => setUploading(true))}
          usage={chat.usage}
        />
      </section>
      {uploading && (
        <UploadDialog onClose={() => setUploading(false)} onAttached={(upload) => actions.attach(chatAttachmentOf(upload))} />
      )}
    </div>
  );
}
