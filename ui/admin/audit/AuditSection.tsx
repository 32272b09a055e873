// A5 Activity & Audit: the seven tabs of records, each with its filters,
// pages, total and exports.

import { useState } from 'preact/hooks';

import { useAppState } from '../../app/hooks';
import { host } from '../../bridge/commands';
import { Tabs } from '../../design';
import { openUploadPreview } from '../../preview/actions';
import { server } from '../../server/connection';
import { AdminSection } from '../forms/AdminSection';
import { useLoad } from '../forms/useLoad';
import { AuditTabView, type AuditServices } from './AuditTabView';
import { platformExportDependencies } from './export';
import { clientAuditReads } from './reads';
import { AUDIT_TABS, auditTab, type AuditTabKey } from './tabs';

import './audit.css';

export const AUDIT_TITLE = 'Activity & Audit';
export const AUDIT_INTRO = 'Every sign-in, question, upload, download, admin action and deletion. Records cannot be changed.';

export function platformAuditServices(): AuditServices {
  const reads = clientAuditReads(() => server.supabase());
  return {
    reads,
    exports: platformExportDependencies(reads),
    openPreview: (upload) => openUploadPreview(upload),
    showInFolder: (path) => host.showInFolder(path),
  };
}

export function AuditSection({ services }: { services?: AuditServices }) {
  const [own] = useState(() => services ?? platformAuditServices());
  const [selected, setSelected] = useState<AuditTabKey>('logins');
  const profile = useAppState((state) => state.profile);
  const names = useLoad(async () => {
    const [people, pcs] = await Promise.all([own.reads.people(), own.reads.pcs()]);
    return { people, pcs };
  });
  const exportedBy = profile ? `${profile.displayName} (${profile.username})` : '—';
  return (
    <AdminSection code="A5" title={AUDIT_TITLE} intro={AUDIT_INTRO} state={names.state} onRetry={() => void names.reload()}>
      {names.data && (
        <Tabs label="Record kinds" tabs={AUDIT_TABS.map(({ key, label }) => ({ key, label }))} selected={selected} onSelect={setSelected}>
          <AuditTabView
            key={selected}
            tab={auditTab(selected)}
            people={names.data.people}
            pcs={names.data.pcs}
            exportedBy={exportedBy}
            services={own}
          />
        </Tabs>
      )}
    </AdminSection>
  );
}
