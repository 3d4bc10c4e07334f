// Validates a CycloneDX 1.5 JSON document with the CycloneDX project's own
// library: validate.js FILE. Prints what is wrong and fails, or prints "valid".
'use strict';
const fs = require('fs');
const CDX = require('@cyclonedx/cyclonedx-library');

// The schema of CycloneDX 1.5, the version the bills of materials declare.
const validator = new CDX.Validation.JsonStrictValidator('1.5');
validator.validate(fs.readFileSync(process.argv[2], 'utf8')).then((error) => {
  if (error === null || error === undefined) {
    console.log('valid');
  } else {
    // Each finding where it is and what it breaks, without the schema's
    // long lists of allowed values.
    for (const finding of Array.isArray(error) ? error : [error]) {
      console.log(`${finding.instancePath || '/'}: ${finding.message || String(finding)}`);
    }
    process.exitCode = 1;
  }
}, (failure) => {
  console.log(String(failure));
  process.exitCode = 2;
});
