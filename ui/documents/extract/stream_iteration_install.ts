// Imported for its effect: stream iteration where the web view lacks it.
import { ensureStreamIteration } from './stream_iteration';

ensureStreamIteration();
