# cmake -DFILE=PATH -P checksum.cmake: PATH.sha256 in the sha256sum format.
file(SHA256 "${FILE}" digest)
get_filename_component(name "${FILE}" NAME)
file(WRITE "${FILE}.sha256" "${digest}  ${name}\n")
