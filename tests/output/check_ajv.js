// SPDX-License-Identifier: MIT
// The output schema in a second validator, ajv (draft 2020-12) in strict
// mode with every restriction: compiling it gives no warning and no error,
// the documents cfgreader writes validate, and documents with a value
// outside a closed vocabulary (a blinking LED, an unknown condition, an op
// outside the four) do not.  The schema of machine descriptions compiles
// the same way, and the shipped descriptions validate.
//   node check_ajv.js SCHEMA CFGREADER MACHINES_DIR MACHINE_SCHEMA   (ajv from NODE_PATH)
"use strict";
const fs = require("fs");
const path = require("path");
const {execFileSync} = require("child_process");
const Ajv2020 = require("ajv/dist/2020");

const [schemaFile, cfgreader, machines, machineSchemaFile] = process.argv.slice(2);
const faults = [];
const logger = {
  log: () => {},
  warn: (...a) => faults.push("ajv warns: " + a.join(" ")),
  error: (...a) => faults.push("ajv: " + a.join(" ")),
};
const ajv = new Ajv2020({strict: true, allErrors: true, logger});
function compile(file) {
  try {
    return ajv.compile(JSON.parse(fs.readFileSync(file, "utf8")));
  } catch (e) {
    console.error(`${file} does not compile in strict mode: ${e.message}`);
    process.exit(1);
  }
}
const validate = compile(schemaFile);
const validateMachine = compile(machineSchemaFile);
const shipped = fs.readdirSync(machines).filter((f) => f.endsWith(".json"));
for (const f of shipped) {
  if (!validateMachine(JSON.parse(fs.readFileSync(path.join(machines, f), "utf8"))))
    faults.push(`${f}: ${ajv.errorsText(validateMachine.errors)}`);
}

function run(...args) {
  try {
    return execFileSync(cfgreader, args, {encoding: "utf8", stdio: ["ignore", "pipe", "ignore"]});
  } catch (e) {
    if (e.status === 1 && args.includes("--diff")) return e.stdout;  // the trees differ
    throw e;
  }
}
const m = (name) => path.join(machines, name);
const docs = [
  ["the default --json", JSON.parse(run("--json"))],
  ["the 425 --json", JSON.parse(run("--machine", m("tavo-kell-425.json"), "--json"))],
  ...run("--machine", m("tavo-kell-630-without-sb5.json"), "--then", m("tavo-kell-630.json"), "--json")
     .trim().split("\n").map((line, i) => [`--then line ${i}`, JSON.parse(line)]),
  ["a --diff document", JSON.parse(run("--diff", m("tavo-kell-630-without-sb5.json"),
                                       m("tavo-kell-630.json"), "--json"))],
];
for (const [what, doc] of docs) {
  if (!validate(doc)) faults.push(`${what}: ${ajv.errorsText(validate.errors)}`);
}

// Each made from a good document, each to be refused.
const run420 = docs[0][1];
const diff = docs[docs.length - 1][1];
const spoiled = [
  ["a blinking LED", run420, (d) => { d.boards[0].leds[0].state = "blinking"; }],
  ["a condition outside the five", run420, (d) => { d.boards[0].condition = "BROKEN"; }],
  ["a board type name outside the typing", run420, (d) => { d.boards[0].type_name = "gpu"; }],
  ["an op outside the four", diff, (d) => { d.changes[0].op = "move"; }],
];
for (const [what, good, spoil] of spoiled) {
  const d = structuredClone(good);
  spoil(d);
  if (validate(d)) faults.push(`the schema accepts ${what}`);
}

for (const f of faults) console.error(f);
if (faults.length === 0)
  console.log(`ajv ${require("ajv/package.json").version} in strict mode: the schemas compile, ` +
              `${docs.length} documents and ${shipped.length} descriptions validate, ` +
              `${spoiled.length} spoiled documents are refused`);
process.exit(faults.length ? 1 : 0);
