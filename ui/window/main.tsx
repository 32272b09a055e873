import { render } from 'preact';

import { startApp } from '../app/runtime';
import { installNotifications } from '../notifications/install';
import { installSessionFlows } from '../signin/install';
import { App } from './App';
import '../design/design.css';
import '../app/theme.css';

installSessionFlows();
installNotifications();
startApp();
render(<App />, document.getElementById('root')!);
