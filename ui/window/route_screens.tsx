// The screen of each route of the signed-in shell. Each screen's code (and
// the libraries it uses) is loaded when the route is first opened.

import type { Route } from '../app/state';
import type { ChatAttachment } from '../chat/conversation';
import { openUploadPreview } from '../preview/actions';
import { lazyPart } from './lazy_part';

const HomeScreen = lazyPart(() => import('../home/HomeScreen').then((m) => m.HomeScreen), { label: 'Home', placement: 'shell' });
const HistoryScreen = lazyPart(() => import('../history/HistoryScreen').then((m) => m.HistoryScreen), {
  label: 'History',
  placement: 'shell',
});
const SettingsScreen = lazyPart(() => import('../settings/SettingsScreen').then((m) => m.SettingsScreen), {
  label: 'General Settings',
  placement: 'shell',
});
const AboutScreen = lazyPart(() => import('../settings/AboutScreen').then((m) => m.AboutScreen), { label: 'About', placement: 'shell' });
const ChatScreen = lazyPart(() => import('../chat/ChatScreen').then((m) => m.ChatScreen), { label: 'Chat', placement: 'shell' });
const AdminScreen = lazyPart(() => import('../admin/AdminScreen').then((m) => m.AdminScreen), {
  label: 'Admin Settings',
  placement: 'shell',
});

/** Opens an attached upload in the preview panel. */
function previewAttachment(attachment: ChatAttachment): void {
  if (!attachment.stored) return;
  openUploadPreview({ uploadId: attachment.uploadId, fileName: attachment.name, sizeBytes: attachment.sizeBytes, ...attachment.stored });
}

/** The screen of a route. */
export function RouteScreen({ route }: { route: Route }) {
  if (route === 'home') return <HomeScreen />;
  if (route === 'history') return <HistoryScreen />;
  if (route === 'settings') return <SettingsScreen />;
  if (route === 'about') return <AboutScreen />;
  if (route === 'chat') return <ChatScreen onPreviewAttachment={previewAttachment} />;
  return <AdminScreen />;
}
