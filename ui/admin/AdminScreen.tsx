// Admin Settings: the heading, the side list of sections with their codes,
// and the open section.

import { BrandingSection } from './branding/BrandingSection';
import { AuditSection } from './audit/AuditSection';
import { BudgetsSection } from './budgets/BudgetsSection';
import { DataSection } from './data/DataSection';
import { AdminSection } from './forms/AdminSection';
import { ADMIN_SECTIONS, adminSectionLabel, selectAdminSection, useAdminSection, type AdminSectionCode } from './forms/sections';
import { AdminHome } from './home/AdminHome';
import { ModelsSection } from './models/ModelsSection';
import { NotificationsSection } from './notices/NotificationsSection';
import { SecuritySection } from './security/SecuritySection';
import { SystemSection } from './system/SystemSection';
import { UsersSection } from './users/UsersSection';

import './admin.css';

export const ADMIN_TITLE = 'Admin Settings';
export const NEXT_VERSION_NOTE = 'This section comes with the next version of the app.';

function OpenSection({ code }: { code: AdminSectionCode }) {
  switch (code) {
    case 'A1':
      return <AdminHome />;
    case 'A2':
      return <UsersSection />;
    case 'A3':
      return <ModelsSection />;
    case 'A4':
      return <BudgetsSection />;
    case 'A5':
      return <AuditSection />;
    case 'A6':
      return <NotificationsSection />;
    case 'A8':
      return <DataSection />;
    case 'A7':
      return <BrandingSection />;
    case 'A9':
      return <SecuritySection />;
    case 'A11':
      return <SystemSection />;
    default:
      return (
        <AdminSection code={code} title={adminSectionLabel(code)}>
          <p class="muted">{NEXT_VERSION_NOTE}</p>
        </AdminSection>
      );
  }
}

export function AdminScreen() {
  const open = useAdminSection();
  return (
    <div class="admin" data-screen-section="admin">
      <h1 class="page-title">{ADMIN_TITLE}</h1>
      <div class="admin__layout">
        <nav class="admin__nav" aria-label="Admin Settings sections">
          <ul class="admin__nav-list">
            {ADMIN_SECTIONS.map((section) => (
              <li key={section.code}>
                <button
                  type="button"
                  class="admin__nav-item"
                  data-admin-nav={section.code}
                  aria-current={section.code === open ? 'page' : undefined}
                  onClick={() => selectAdminSection(section.code)}
                >
                  <span class="admin__nav-code">{section.code}</span>{' '}
                  <span class="admin__nav-label">{section.label}</span>
                </button>
              </li>
            ))}
          </ul>
        </nav>
        <div class="admin__content" key={open}>
          <OpenSection code={open} />
        </div>
      </div>
    </div>
  );
}
