// Validates CycloneDX 1.5 JSON SBOMs against the CycloneDX schema (strict: no properties the
// schema does not define), with the validator of the CycloneDX JavaScript library.
//
//   node release/licences/validate-sbom.js SBOM.json...
'use strict'
const fs = require('fs')
const { Validation } = require('@cyclonedx/cyclonedx-library')

// The CycloneDX version the SBOMs are written in, as the library names its schemas.
const CYCLONEDX_VERSION = '1.5'

async function main (files) {
  if (files.length === 0) {
    console.error('usage: validate-sbom.js SBOM.json...')
    return 2
  }
  const validator = new Validation.JsonStrictValidator(CYCLONEDX_VERSION)
  let status = 0
  for (const file of files) {
    const errors = await validator.validate(fs.readFileSync(file, 'utf8'))
    if (errors === null) {
      console.log(`sbom: ${file}: valid CycloneDX ${CYCLONEDX_VERSION}`)
    } else {
      console.error(`sbom: ${file}: not valid CycloneDX ${CYCLONEDX_VERSION}:\n${JSON.stringify(errors, null, 1)}`)
      status = 1
    }
  }
  return status
}

main(process.argv.slice(2)).then(code => { process.exitCode = code }, error => {
  console.error(`sbom: ${error}`)
  process.exitCode = 1
})
