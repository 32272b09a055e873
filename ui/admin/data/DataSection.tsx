// A8 Data & Retention: how long records are kept, legal holds, deleting
// records with a reason, and a full export of the company's data.

import { useMemo } from 'preact/hooks';

import { host } from '../../bridge/commands';
import { server } from '../../server/connection';
import { AdminSection } from '../forms/AdminSection';
import { callAdmin, type AdminCall } from '../forms/calls';
import { useLoad } from '../forms/useLoad';
import { DeleteCard } from './DeleteCard';
import { ExportCard } from './ExportCard';
import { type ExportDependencies } from './export_run';
import { HoldsCard } from './HoldsCard';
import { clientDataReads, type DataReads } from './reads';
import { RetentionCard } from './RetentionCard';

import './data.css';

export const DATA_INTRO = 'How long records are kept, legal holds, deleting records with a reason, and a full export of your data.';

function serverExportDependencies(reads: DataReads): ExportDependencies {
  return {
    pager: reads.pager,
    saveFile: (defaultName, bytesB64, filterName, extensions) => host.saveFile(defaultName, bytesB64, filterName, extensions),
    logAuditExport: async (args) => {
      const { error } = await server.supabase().rpc('log_audit_export', args);
      return !error;
    },
    now: () => new Date(),
  };
}

export interface DataSectionProps {
  reads?: DataReads;
  call?: AdminCall;
  exportDeps?: ExportDependencies;
}

export function DataSection({ reads, call = callAdmin, exportDeps }: DataSectionProps) {
  const source = useMemo(() => reads ?? clientDataReads(() => server.supabase()), [reads]);
  const deps = useMemo(() => exportDeps ?? serverExportDependencies(source), [exportDeps, source]);
  const { data, state, reload } = useLoad(() => source.load());
  const onChanged = () => void reload();
  return (
    <AdminSection code="A8" title="Data & Retention" intro={DATA_INTRO} state={state} onRetry={onChanged}>
      {data && (
        <div class="data-cards">
          <RetentionCard
            key={`${data.retention.logRetentionDays}/${data.retention.answerRetentionDays}`}
            saved={data.retention}
            call={call}
            onSaved={onChanged}
          />
          <HoldsCard active={data.active} released={data.released} people={data.people} domains={data.domains} call={call} onChanged={onChanged} />
          <DeleteCard people={data.people} domains={data.domains} call={call} />
          <ExportCard deps={deps} />
        </div>
      )}
    </AdminSection>
  );
}
