message(FATAL_ERROR "bridge_js needs Node.js 20 or later: no 'node' program was found on the search "
                    "path when the build was configured. Install the Debian package nodejs "
                    "(scripts/install-deps.sh does) and configure again.")
