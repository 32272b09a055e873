// The screen of each route of the signed-in shell.

import { AdminScreen } from '../admin/AdminScreen';
import type { Route } from '../app/state';
import { ChatScreen } from '../chat/ChatScreen';
import type { ChatAttachment } from '../chat/conversation';
import { HistoryScreen } from '../history/HistoryScreen';
import { HomeScreen } from '../home/HomeScreen';
import { openUploadPreview } from '../preview/actions';
import { AboutScreen } from '../settings/AboutScreen';
import { SettingsScreen } from '../settings/SettingsScreen';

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
