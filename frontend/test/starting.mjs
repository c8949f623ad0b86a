// Starting the built brisel from a benchmark script on a simulated machine,
// and stopping it again.
import { spawn } from 'node:child_process';

// Starts program with args on the machine at root; answers {child, url}
// once it prints its window's address.
export function startBrisel(program, args, root) {
  const child = spawn(program, args, { env: { ...process.env, BRISEL_SIM_ROOT: root }, stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      const m = text.match(/Brisel's window: (\S+)\n/);
      if (m) resolve({ child, url: m[1] });
    });
    child.on('exit', () => reject(new Error('brisel ended before it printed its address')));
  });
}

export const stopped = (child) => new Promise((resolve) => { child.once('exit', resolve); child.kill('SIGTERM'); });
