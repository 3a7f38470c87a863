#!/usr/bin/env bash
# Refreshes the API documentation page set served under /docs/ from the npm
# package swagger-ui-dist. Run by hand; the result is committed, so nothing is
# downloaded at build time. Usage: docs/refresh-swagger-ui.sh [version]
set -euo pipefail
version="${1:-5.36.0}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack "swagger-ui-dist@${version}" >/dev/null && tar xzf swagger-ui-dist-*.tgz)
for f in index.html index.css swagger-ui.css swagger-ui.css.map swagger-ui-bundle.js swagger-ui-bundle.js.map \
         swagger-ui-standalone-preset.js swagger-ui-standalone-preset.js.map favicon-16x16.png favicon-32x32.png; do
  cp "$work/package/$f" "$here/$f"
done
cp "$work/package/LICENSE" "$here/SWAGGER-UI-LICENSE"
# The page loads this system's own description.
cat > "$here/swagger-initializer.js" <<'JS'
window.onload = function() {
  window.ui = SwaggerUIBundle({
    url: "/docs/swagger.yaml",
    dom_id: '#swagger-ui',
    deepLinking: true,
    presets: [
      SwaggerUIBundle.presets.apis,
      SwaggerUIStandalonePreset
    ],
    plugins: [
      SwaggerUIBundle.plugins.DownloadUrl
    ],
    layout: "StandaloneLayout"
  });
};
JS
sed -i "s/^swagger-ui-dist version: .*/swagger-ui-dist version: ${version}/" "$here/README.md"
echo "swagger-ui-dist ${version} copied into $here"
