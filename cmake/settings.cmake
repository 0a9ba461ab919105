# Addresses of the product's services. Each one can be replaced at run time by the
# environment variable of the same name. Our own services default to the reserved
# .invalid domain so that no build reports anything to a host nobody configured.
set(MORROWDESK_GLOBAL_PROBE_URL "https://www.google.com" CACHE STRING "Address probed to tell whether the open internet is reachable")
set(MORROWDESK_RAW_CONTENT_BASE "https://raw.githubusercontent.com" CACHE STRING "Base address of the raw script host")
set(MORROWDESK_CN_MIRROR_A "https://mirror-a.morrowdesk.invalid" CACHE STRING "First mirror of the script host")
set(MORROWDESK_CN_MIRROR_B "https://mirror-b.morrowdesk.invalid" CACHE STRING "Second mirror of the script host")
# The update manifest lives on the first mirror's object storage, always at /morrowdesk-installer/latest.json.
set(MORROWDESK_UPDATE_MANIFEST_URL "https://mirror-a.morrowdesk.invalid/morrowdesk-installer/latest.json" CACHE STRING "Update manifest address")
set(MORROWDESK_WEBSITE_BASE "https://www.morrowdesk.invalid" CACHE STRING "Product website")
set(MORROWDESK_TELEMETRY_BASE "https://telemetry.morrowdesk.invalid" CACHE STRING "Telemetry and support-contact service")
