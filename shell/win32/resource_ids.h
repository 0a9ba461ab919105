/* Resource numbers shared by the program's resource script and the Windows shell. */
#ifndef MORROWDESK_RESOURCE_IDS_H
#define MORROWDESK_RESOURCE_IDS_H

/* The program icon: the first icon group, so Explorer shows it for the file too. */
#define MORROWDESK_ICON 1

#endif
