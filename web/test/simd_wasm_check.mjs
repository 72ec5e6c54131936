// Runs the WebAssembly SIMD primitives' checks (simd_wasm_check.cpp) in Node.js.
//   node web/test/simd_wasm_check.mjs build-web/test/simd-wasm-check.wasm
import fs from 'node:fs';

const module = new WebAssembly.Module(fs.readFileSync(process.argv[2]));
const stub = new Proxy({}, { get: () => () => 0 });
const imports = Object.fromEntries(WebAssembly.Module.imports(module).map((i) => [i.module, stub]));
const { exports } = new WebAssembly.Instance(module, imports);
exports._initialize?.();
const failed = exports.RunChecks();
const which = new Int32Array(exports.memory.buffer, exports.Failures(), failed);
if (failed) console.log(`[ FAIL ] WebAssembly SIMD conversions: cases ${Array.from(which).join(', ')}`);
else console.log('[ PASS ] WebAssembly SIMD conversions: rounding, truncation, -2^31 out of range, mask test');
console.log(`${failed ? 0 : 1} passed, ${failed ? 1 : 0} failed`);
process.exit(failed ? 1 : 0);
