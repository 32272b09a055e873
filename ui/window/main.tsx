import { render } from 'preact';

import { startApp } from '../app/runtime';
import { installNotifications } from '../notifications/install';
import { installSessionFlows } from '../signin/install';
import { App } from './App';
import { firstFrameHandler, reportFirstScreen } from './first_frame';
import '../design/design.css';
import '../app/theme.css';

installSessionFlows();
installNotifications();
startApp();
const root = document.getElementById('root')!;
const startupReport = firstFrameHandler();
if (startupReport) reportFirstScreen(root, startupReport);
render(<App />, root);
