# cmake -DPROGRAM=... -DOUT=... -DTEMPLATE=... -P write_digest.cmake
file(SHA256 "${PROGRAM}" QOR_DIGEST)
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
