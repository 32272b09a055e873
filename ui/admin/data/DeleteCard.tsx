// "Delete records": choose the records, see what a deletion would remove
// (the server's preview), then delete them with a reason and the
// Administrator's own sign-in password.

import { useRef, useState } from 'preact/hooks';

import { Banner, Button, Field } from '../../design';
import type { AdminCall } from '../forms/calls';
import { adminErrorMessage, localRefusal } from '../forms/errors';
import { formatCount } from '../forms/rules';
import { ReasonDialog } from '../forms/ReasonDialog';
import { SelectField } from '../forms/SelectField';
import { deletionResultOf, previewOf } from './answers';
import { FilterFields } from './FilterFields';
import type { DomainChoice, Person } from './reads';
import {
  DELETABLE_TABLES,
  EMPTY_FILTER_FORM,
  isDeletableTable,
  previewNote,
  readDeletionFilter,
  resultLines,
  toDelete,
  type DeletableTable,
  type DeletionPreview,
  type FilterErrors,
  type FilterForm,
  type RecordFilter,
} from './rules';

export const PASSWORD_LABEL = 'Your own sign-in password';
export const PASSWORD_HINT = 'Your own sign-in password. The server checks it again before anything is deleted.';
export const PASSWORD_MAX = 256;
export const PASSWORD_ERROR = 'Enter your sign-in password (up to 256 characters).';

export function passwordError(password: string): string | null {
  const length = [...password].length;
  return length < 1 || length > PASSWORD_MAX ? PASSWORD_ERROR : null;
}

const tableLabel = (table: DeletableTable) => DELETABLE_TABLES.find((t) => t.table === table)!.label;

interface Previewed {
  table: DeletableTable;
  filter: RecordFilter;
  preview: DeletionPreview;
}

function DeleteDialog({ previewed, call, onDeleted, onClose }: { previewed: Previewed; call: AdminCall; onDeleted: (lines: string[]) => void; onClose: () => void }) {
  const [password, setPassword] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const count = toDelete(previewed.preview);
  return (
    <ReasonDialog
      title="Delete records"
      text={`${formatCount(count)} ${count === 1 ? 'record' : 'records'} of “${tableLabel(previewed.table)}” will be deleted for good. Records under a legal hold are kept.`}
      confirmLabel="Delete records"
      minLength={3}
      danger
      check={() => {
        const fault = passwordError(password);
        setProblem(fault);
        return fault === null;
      }}
      onConfirm={async (reason) => {
        const typed = password;
        // The password is asked again after every attempt.
        setPassword('');
        if (passwordError(typed)) throw localRefusal();
        const answer = await call('admin-delete', 'delete', { table: previewed.table, filter: previewed.filter, reason, password: typed });
        onDeleted(resultLines(deletionResultOf(answer)));
      }}
      onClose={onClose}
    >
      <Field
        label={PASSWORD_LABEL}
        type="password"
        autoComplete="off"
        value={password}
        onValue={setPassword}
        hint={PASSWORD_HINT}
        error={problem}
        required
      />
    </ReasonDialog>
  );
}

export interface DeleteCardProps {
  people: readonly Person[];
  domains: readonly DomainChoice[];
  call: AdminCall;
}

export function DeleteCard({ people, domains, call }: DeleteCardProps) {
  const [table, setTable] = useState<DeletableTable>(DELETABLE_TABLES[0].table);
  const [form, setForm] = useState<FilterForm>(EMPTY_FILTER_FORM);
  const [errors, setErrors] = useState<FilterErrors>({});
  const [previewed, setPreviewed] = useState<Previewed | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [result, setResult] = useState<string[] | null>(null);
  // Counts changes of the choice: a preview that answers after one is for another choice.
  const choice = useRef(0);

  // Any change of the choice makes the shown preview stale: it is taken away.
  const changed = () => {
    choice.current += 1;
    setPreviewed(null);
    setFailure(null);
    setResult(null);
  };

  const showPreview = async (event?: Event) => {
    event?.preventDefault();
    if (busy) return;
    changed();
    const read = readDeletionFilter(table, form);
    if ('errors' in read) {
      setErrors(read.errors);
      return;
    }
    setErrors({});
    setBusy(true);
    const asked = choice.current;
    try {
      const preview = previewOf(await call('admin-delete', 'preview', { table, filter: read.filter }));
      if (asked === choice.current) setPreviewed({ table, filter: read.filter, preview });
    } catch (error) {
      if (asked === choice.current) setFailure(adminErrorMessage(error));
    } finally {
      setBusy(false);
    }
  };

  const note = previewed ? previewNote(previewed.table, previewed.preview) : null;
  return (
    <section class="admin-card admin-card--wide" aria-label="Delete records" data-admin-card="delete-records">
      <h3 class="admin-card__title">Delete records</h3>
      <p class="muted data-text">Records under a legal hold are never deleted. Every deletion is written to the Deletion Log with its reason.</p>
      <form class="admin-form" onSubmit={showPreview} noValidate>
        <SelectField
          label="Records"
          value={table}
          options={DELETABLE_TABLES.map((t) => ({ value: t.table, label: t.label }))}
          onValue={(value) => {
            if (isDeletableTable(value)) setTable(value);
            changed();
          }}
        />
        <FilterFields
          form={form}
          errors={errors}
          onForm={(patch) => {
            setForm((f) => ({ ...f, ...patch }));
            changed();
          }}
          people={people}
          domains={domains}
        />
        {errors.filter && (
          <p class="field__error" role="alert">
            {errors.filter}
          </p>
        )}
        <div class="row row--end">
          <Button type="submit" busy={busy}>
            Show what would be deleted
          </Button>
        </div>
      </form>
      {failure && <Banner kind="error">{failure}</Banner>}
      {previewed && (
        <div class="data-preview" data-delete-preview="" data-matching={previewed.preview.matching} data-held={previewed.preview.held} role="status">
          <dl class="admin-figures">
            <div class="admin-figures__item">
              <dt>Matching</dt>
              <dd>{formatCount(previewed.preview.matching)}</dd>
            </div>
            <div class="admin-figures__item">
              <dt>Kept by a legal hold</dt>
              <dd>{formatCount(previewed.preview.held)}</dd>
            </div>
            <div class="admin-figures__item">
              <dt>To delete</dt>
              <dd>{formatCount(toDelete(previewed.preview))}</dd>
            </div>
          </dl>
          {note && <p class="data-text">{note}</p>}
          {toDelete(previewed.preview) > 0 && (
            <div class="row row--end">
              <Button kind="danger" onClick={() => setDeleting(true)}>
                Delete records
              </Button>
            </div>
          )}
        </div>
      )}
      {result && (
        <Banner kind="success" title="Records deleted">
          <ul class="data-result" data-delete-result="">
            {result.map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ul>
        </Banner>
      )}
      {deleting && previewed && (
        <DeleteDialog
          previewed={previewed}
          call={call}
          onDeleted={(lines) => {
            setPreviewed(null);
            setResult(lines);
          }}
          onClose={() => setDeleting(false)}
        />
      )}
    </section>
  );
}
