// "Legal holds": the active holds and the newest released ones with what
// each keeps, adding a hold (which cannot be changed later) and releasing one.

import { useState } from 'preact/hooks';

import { showToast } from '../../app/toasts';
import { Button } from '../../design';
import type { AdminCall } from '../forms/calls';
import { localRefusal } from '../forms/errors';
import { ReasonDialog } from '../forms/ReasonDialog';
import { istDateTime } from '../time';
import { holdIdOf } from './answers';
import { FilterFields } from './FilterFields';
import type { DomainChoice, LegalHold, Person } from './reads';
import {
  EMPTY_FILTER_FORM,
  holdFilterSummary,
  readHoldFilter,
  RECORD_TABLES,
  type FilterErrors,
  type FilterForm,
  type Names,
  type RecordTable,
} from './rules';

export const HOLD_ADDED = 'Legal hold added. Matching records are kept until it is released.';
export const HOLD_RELEASED = 'Legal hold released.';
export const HOLD_FIXED_NOTE = 'The hold cannot be changed later, only released.';
export const KINDS_HINT = 'Tick none to keep records of every kind.';

interface Choices {
  people: readonly Person[];
  domains: readonly DomainChoice[];
}

export function namesOf({ people, domains }: Choices): Names {
  const users = new Map(people.map((p) => [p.id, p.username]));
  const domainNames = new Map(domains.map((d) => [d.id, d.name]));
  return { user: (id) => users.get(id), domain: (id) => domainNames.get(id) };
}

function HoldRow({ hold, names, onRelease }: { hold: LegalHold; names: Names; onRelease?: () => void }) {
  return (
    <li class="data-hold" data-hold-id={hold.id}>
      <div class="data-hold__text">
        <span class="data-hold__summary">{holdFilterSummary(hold.filter, names)}</span>
        <span class="muted">
          Added {istDateTime(hold.createdAt)} IST
          {hold.releasedAt && ` · Released ${istDateTime(hold.releasedAt)} IST`}
        </span>
        <span>Reason: {hold.reason}</span>
        {hold.releaseReason !== null && <span>Release reason: {hold.releaseReason}</span>}
      </div>
      {onRelease && (
        <Button class="admin-actions__button" onClick={onRelease}>
          Release
        </Button>
      )}
    </li>
  );
}

function AddHoldDialog({ choices, call, onAdded, onClose }: { choices: Choices; call: AdminCall; onAdded: () => void; onClose: () => void }) {
  const [tables, setTables] = useState<RecordTable[]>([]);
  const [form, setForm] = useState<FilterForm>(EMPTY_FILTER_FORM);
  const [errors, setErrors] = useState<FilterErrors>({});
  const check = () => {
    const read = readHoldFilter(tables, form);
    setErrors('errors' in read ? read.errors : {});
    return !('errors' in read);
  };

  return (
    <ReasonDialog
      title="Add legal hold"
      text={HOLD_FIXED_NOTE}
      confirmLabel="Add legal hold"
      minLength={3}
      check={check}
      onConfirm={async (reason) => {
        const read = readHoldFilter(tables, form);
        if ('errors' in read) throw localRefusal();
        holdIdOf(await call('admin-settings', 'addLegalHold', { filter: read.filter, reason }));
        showToast(HOLD_ADDED);
        onAdded();
      }}
      onClose={onClose}
    >
      <fieldset class="admin-types" aria-describedby="data-kinds-hint">
        <legend class="field__label">Records to keep</legend>
        <div class="admin-types__list">
          {RECORD_TABLES.map(({ table, label }) => (
            <label key={table} class="admin-types__item">
              <input
                type="checkbox"
                value={table}
                checked={tables.includes(table)}
                onChange={(event) =>
                  setTables((t) => (event.currentTarget.checked ? [...t.filter((x) => x !== table), table] : t.filter((x) => x !== table)))
                }
              />
              {label}
            </label>
          ))}
        </div>
        <span id="data-kinds-hint" class="field__hint">
          {KINDS_HINT}
        </span>
      </fieldset>
      <FilterFields form={form} errors={errors} onForm={(patch) => setForm((f) => ({ ...f, ...patch }))} {...choices} />
    </ReasonDialog>
  );
}

export interface HoldsCardProps extends Choices {
  active: readonly LegalHold[];
  released: readonly LegalHold[];
  call: AdminCall;
  onChanged: () => void;
}

export function HoldsCard({ active, released, people, domains, call, onChanged }: HoldsCardProps) {
  const [adding, setAdding] = useState(false);
  const [releasing, setReleasing] = useState<LegalHold | null>(null);
  const names = namesOf({ people, domains });
  return (
    <section class="admin-card admin-card--wide" aria-label="Legal holds" data-admin-card="legal-holds">
      <div class="admin-card__head">
        <h3 class="admin-card__title">Legal holds</h3>
        <Button kind="primary" onClick={() => setAdding(true)}>
          Add legal hold
        </Button>
      </div>
      <p class="muted data-text">Records a legal hold covers are kept from deletion and from the nightly clean-up until the hold is released.</p>
      <h4 class="data-subtitle">Active</h4>
      {active.length === 0 ? (
        <p class="muted">No legal holds are active.</p>
      ) : (
        <ul class="data-holds" aria-label="Active legal holds">
          {active.map((hold) => (
            <HoldRow key={hold.id} hold={hold} names={names} onRelease={() => setReleasing(hold)} />
          ))}
        </ul>
      )}
      <h4 class="data-subtitle">Released</h4>
      {released.length === 0 ? (
        <p class="muted">No legal holds have been released.</p>
      ) : (
        <ul class="data-holds" aria-label="Released legal holds">
          {released.map((hold) => (
            <HoldRow key={hold.id} hold={hold} names={names} />
          ))}
        </ul>
      )}
      {adding && <AddHoldDialog choices={{ people, domains }} call={call} onAdded={onChanged} onClose={() => setAdding(false)} />}
      {releasing && (
        <ReasonDialog
          title="Release legal hold"
          text={`${holdFilterSummary(releasing.filter, names)}. Records it kept can be deleted again, also by the nightly clean-up.`}
          confirmLabel="Release"
          minLength={3}
          danger
          onConfirm={async (reason) => {
            await call('admin-settings', 'releaseLegalHold', { holdId: releasing.id, reason });
            showToast(HOLD_RELEASED);
            onChanged();
          }}
          onClose={() => setReleasing(null)}
        />
      )}
    </section>
  );
}
