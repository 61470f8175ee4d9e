#!/bin/sh
# Runs a test program as an unprivileged user: started by root, as "nobody" from its first
# instruction on (the libraries it loads start as that user too); started by anyone else, as it is.
if [ "$(id -u)" = 0 ]; then
    exec setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"
fi
exec "$@"
