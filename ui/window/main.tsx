import { render } from 'preact';

import { startApp } from '../app/runtime';
import { installSessionFlows } from '../signin/install';
import { App } from './App';
import '../design/design.css';
import '../app/theme.css';

installSessionFlows();
startApp();
render(<App />, document.getElementById('root')!);
