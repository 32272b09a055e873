// Runs one edge function in Deno the way the platform does: the function's
// own module calls Deno.serve, and this bootstrap makes that call listen on
// the loopback port the functions gateway chose. Started as
//   deno run … bootstrap.js PORT FUNCTION_MODULE_URL
// Plain JavaScript for Deno; Node never loads this file.

const [portText, moduleUrl] = Deno.args;
const port = Number(portText);
if (!Number.isInteger(port) || port < 1 || port > 65535 || !moduleUrl) {
  console.error("usage: bootstrap.js PORT FUNCTION_MODULE_URL");
  Deno.exit(2);
}

const serve = Deno.serve.bind(Deno);
let served = false;

// Deno.serve(handler), Deno.serve(options, handler) and Deno.serve({ handler, … })
// all end here. The platform decides where the function listens: the port,
// the address and plain HTTP (TLS is the gateway's).
Deno.serve = function platformServe(first, second) {
  if (served) throw new Error("Deno.serve was called twice: a function serves one handler");
  served = true;
  const options = typeof first === "function" ? {} : { ...(first ?? {}) };
  const handler = typeof first === "function" ? first : typeof second === "function" ? second : options.handler;
  delete options.handler;
  delete options.cert;
  delete options.key;
  return serve({ ...options, hostname: "127.0.0.1", port, onListen() {} }, handler);
};

await import(moduleUrl);
if (!served) {
  console.error("the function's module finished without calling Deno.serve");
  Deno.exit(1);
}
