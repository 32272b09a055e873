// Quick Create: the cards a domain offers, and the dialog that asks a card's
// questions before the chat prepares the file.
import { useState } from 'preact/hooks';

import { Button, Dialog, Field } from '../../design';
import {
  CANCEL_LABEL,
  canStart,
  dialogIntro,
  dialogTitle,
  fieldLabel,
  fieldValue,
  START_LABEL,
  type QuickCreateCard,
} from '../quick_create';

export interface QuickCreateCardsProps {
  cards: readonly QuickCreateCard[];
  /** True while a card cannot start (an answer is being written). */
  disabled: boolean;
  onStart: (card: QuickCreateCard, values: string[]) => void;
}

export function QuickCreateCards({ cards, disabled, onStart }: QuickCreateCardsProps) {
  const [open, setOpen] = useState<QuickCreateCard | null>(null);
  if (cards.length === 0) return null;
  return (
    <section class="quick-create" aria-labelledby="quick-create-title">
      <h2 id="quick-create-title" class="quick-create__title">
        Quick Create
      </h2>
      <ul class="quick-create__cards">
        {cards.map((card) => (
          <li key={card.id}>
            <button
              type="button"
              class="quick-card"
              data-testid={`quick-create-${card.id}`}
              disabled={disabled}
              onClick={() => setOpen(card)}
            >
              <span class="quick-card__label">{card.label}</span>
              <span class="quick-card__hint">{card.hint}</span>
            </button>
          </li>
        ))}
      </ul>
      {open && (
        <QuickCreateDialog
          card={open}
          onCancel={() => setOpen(null)}
          onStart={(values) => {
            setOpen(null);
            onStart(open, values);
          }}
          disabled={disabled}
        />
      )}
    </section>
  );
}

export interface QuickCreateDialogProps {
  card: QuickCreateCard;
  onCancel: () => void;
  onStart: (values: string[]) => void;
  disabled?: boolean;
}

export function QuickCreateDialog({ card, onCancel, onStart, disabled }: QuickCreateDialogProps) {
  const [values, setValues] = useState<string[]>(() => card.fields.map(() => ''));
  const ready = canStart(card, values) && !disabled;
  const start = (event: Event) => {
    event.preventDefault();
    if (ready) onStart(values);
  };
  return (
    <Dialog
      title={dialogTitle(card)}
      onClose={onCancel}
      actions={
        <>
          <Button onClick={onCancel}>{CANCEL_LABEL}</Button>
          <Button kind="primary" data-testid="quick-create-start" disabled={!ready} onClick={start}>
            {START_LABEL}
          </Button>
        </>
      }
    >
      <form class="stack" onSubmit={start} data-testid="quick-create-dialog">
        <p>{dialogIntro(card)}</p>
        {card.fields.map((field, index) => (
          <Field
            key={field.label}
            label={fieldLabel(field)}
            value={values[index]!}
            required={field.required}
            autoFocus={index === 0}
            multiline
            rows={2}
            onValue={(text) => setValues((current) => current.map((v, i) => (i === index ? fieldValue(text) : v)))}
          />
        ))}
      </form>
    </Dialog>
  );
}
