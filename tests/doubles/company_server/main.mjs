// Runs the company server double for trying the app locally:
//   node tests/doubles/company_server/main.mjs [--port 8443]
// prints the connection code, the demo users and the certificate file.
//   node tests/doubles/company_server/main.mjs --self-hosted [--port 8443]
// is instead a company's own server waiting for the set-up wizard (needs
// CORVANE_TEST_POSTGRES, e.g. through scripts/with_test_postgres.sh): it prints
// the address, a service key made for this run and the certificate file.
import { randomBytes } from 'node:crypto';

import { startCompanyServer } from './server.mjs';

const args = process.argv.slice(2);
const portAt = args.indexOf('--port');
const port = portAt >= 0 ? Number(args[portAt + 1]) : 0;
const selfHosted = args.includes('--self-hosted');
const serviceKey = selfHosted ? `service-${randomBytes(24).toString('base64url')}` : undefined;
const running = await startCompanyServer({ port, serviceKey });
const { double } = running;

console.log(`company server double on ${running.origin}`);
console.log(`certificate: ${running.certificatePath}`);
if (selfHosted) {
  console.log(`service key: ${serviceKey}`);
  console.log(`database: ${double.state.database.name}`);
  console.log('set the server up with the wizard ("Company’s own server"); its Administrator signs in afterwards');
} else {
  double.addUser({ username: 'asha', displayName: 'Asha Rao', password: 'Quality2024', domainId: 'QQV' });
  double.addUser({
    username: 'admin',
    displayName: 'Site Administrator',
    role: 'admin',
    password: 'Admin2024pass',
    level2Password: 'Level2pass99',
    recoveryCodes: ['2F4K-7MQP-XR3D-9VWT'],
  });
  console.log(`connection code: ${double.connectionCode(running.origin)}`);
  console.log('users: asha / Quality2024 (Quality), admin / Admin2024pass (Administrator)');
}
console.log('type "logout <username>" or "release <deviceId>" and Enter; Ctrl+C stops');

process.stdin.setEncoding('utf8');
process.stdin.on('data', (line) => {
  const [command, name] = line.trim().split(/\s+/);
  if (command === 'logout') {
    const user = double.state.users.get(String(name).toLowerCase());
    console.log(user ? `sent to ${double.forceLogout(user.id)} channel(s)` : 'no such user');
  } else if (command === 'release') {
    console.log(`sent to ${double.releaseDevice(name)} channel(s)`);
  }
});
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, async () => {
    await running.close();
    process.exit(0);
  });
}
