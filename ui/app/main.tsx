import { render } from 'preact';

import { App } from './App';
import { startApp } from './runtime';
import './theme.css';

startApp();
render(<App />, document.getElementById('root')!);
