import { render } from 'preact';

import { App } from './App';
import { installSessionFlows } from '../signin/install';
import { startApp } from './runtime';
import './theme.css';

installSessionFlows();
startApp();
render(<App />, document.getElementById('root')!);
