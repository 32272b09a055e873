// Runs the company server double for trying the app locally:
//   node tests/doubles/company_server/main.mjs [--port 8443]
// prints the connection code, the demo users and the certificate file.
import { startCompanyServer } from './server.mjs';

const args = process.argv.slice(2);
const portAt = args.indexOf('--port');
const running = await startCompanyServer({ port: portAt >= 0 ? Number(args[portAt + 1]) : 0 });
const { double } = running;
double.addUser({ username: 'asha', displayName: 'Asha Rao', password: 'Quality2024', domainId: 'QQV' });
double.addUser({
  username: 'admin',
  displayName: 'Site Administrator',
  role: 'admin',
  password: 'Admin2024pass',
  level2Password: 'Level2pass99',
  recoveryCodes: ['2F4K-7MQP-XR3D-9VWT'],
});

console.log(`company server double on ${running.origin}`);
console.log(`certificate: ${running.certificatePath}`);
console.log(`connection code: ${double.connectionCode(running.origin)}`);
console.log('users: asha / Quality2024 (Quality), admin / Admin2024pass (Administrator)');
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
process.on('SIGINT', async () => {
  await running.close();
  process.exit(0);
});
